// The little runner both client scripts use: named checks, one line each,
// and a closing "N passed, N failed" line with the exit code to match.
const results = [];

export async function check(name, body) {
  try {
    await body();
    results.push(true);
    console.log(`ok: ${name}`);
  } catch (error) {
    results.push(false);
    console.log(`FAILED: ${name}: ${error.stack ?? error}`);
  }
}

export function finish() {
  const failed = results.filter((ok) => !ok).length;
  console.log(`${results.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}
