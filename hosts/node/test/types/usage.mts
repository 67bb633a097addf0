// The package as a TypeScript ES module uses it: the default export and the named ones; compiled, not run.
import quarrow, { open, QuarrowError, type StrokeEvent } from '../../index.mjs';

const session = await open();
const handle = (event: StrokeEvent) => (event.kind === 'mouse' ? { ...event.stroke, y: 0 } : event.stroke);
const capture = await session.capture({ onStroke: handle });
await capture.stop();
try {
    await session.check(21);
} catch (error) {
    if (error instanceof QuarrowError) {
        console.log(error.code, error.operation, quarrow.Filter.KEY_ALL);
    }
}
await session.close();
