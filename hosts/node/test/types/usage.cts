// The package as a TypeScript program written in CommonJS uses it; compiled, not run.
import quarrow = require('../..');

async function main(): Promise<void> {
    const session = await quarrow.open();
    const pad = await session.find({ kind: 'keyboard', vid: 0x04d9 });
    const capture = await session.capture({
        filters: { keyboard: quarrow.Filter.KEY_ALL, mouse: quarrow.Filter.MOUSE_MOVE },
        onStroke: (event) => {
            if (event.kind === 'keyboard') {
                // The kind narrows the stroke.
                return event.key === 'CapsLock' && event.device === pad?.device
                    ? { ...event.stroke, code: event.stroke.code + 0 }
                    : event.stroke;
            }
            return { ...event.stroke, x: -event.stroke.x };
        },
        onError: (error) => console.error(error.message),
        deadline: 500,
    });
    await capture.drained();
    const failure: quarrow.QuarrowError | null = capture.failure;
    await capture.stop();
    await session.onKey(1, 'F1', (event) => console.log(event.key, event.stroke.code), { block: true });
    await session.onMouse(null, (event) => console.log(event.stroke.x));
    const sent: number = await session.sendAll([{ device: 1, stroke: { code: 30 } }]);
    console.log(failure, sent, quarrow.keyName(58), quarrow.KEY_E0);
    const page: quarrow.Ui = await quarrow.openUi({ session, file: 'rules.json', port: 0 });
    console.log(page.url);
    await page.close();
    await session.close();
}

void main();
