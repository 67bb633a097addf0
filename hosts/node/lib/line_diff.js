'use strict';
// A line-by-line difference of what was expected and what came, for a person to read: lines in both
// start with two spaces, lines only expected with "- ", lines only received with "+ ". The lines kept
// are a longest common subsequence, so one missing or extra line shows as that line alone.

function lineDiff(expected, received) {
    const n = expected.length;
    const m = received.length;
    // common[i][j]: the length of the longest common subsequence of expected[i..] and received[j..].
    const common = Array.from({ length: n + 1 }, () => new Uint32Array(m + 1));
    for (let i = n - 1; i >= 0; i--) {
        for (let j = m - 1; j >= 0; j--) {
            common[i][j] =
                expected[i] === received[j]
                    ? common[i + 1][j + 1] + 1
                    : Math.max(common[i + 1][j], common[i][j + 1]);
        }
    }
    const lines = [];
    let i = 0;
    let j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && expected[i] === received[j]) {
            lines.push(`  ${expected[i]}`);
            i++;
            j++;
        } else if (i < n && (j === m || common[i + 1][j] >= common[i][j + 1])) {
            lines.push(`- ${expected[i]}`);
            i++;
        } else {
            lines.push(`+ ${received[j]}`);
            j++;
        }
    }
    return lines;
}

module.exports = { lineDiff };
