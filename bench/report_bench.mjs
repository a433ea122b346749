// Opens a korval-rank report in headless Chromium, over the DevTools protocol on a pipe, and
// prints how long it takes: to first paint, to the table drawn, to sort the table by Z and by E
// and to filter it (each until the next frame is painted), and the page's script memory.
//
//   node report_bench.mjs CHROMIUM REPORT.html
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [chromium, report] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), 'korval-report-bench-browser-'));
const browser = spawn(chromium, [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--enable-unsafe-swiftshader', '--use-angle=swiftshader',
  `--user-data-dir=${join(work, 'profile')}`, '--remote-debugging-pipe', 'about:blank',
], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'], detached: true });
const toBrowser = browser.stdio[3];
let nextId = 1;
const pending = new Map();
const listeners = [];
let buffered = Buffer.alloc(0);
browser.stdio[4].on('data', (chunk) => {
  buffered = Buffer.concat([buffered, chunk]);
  for (let end; (end = buffered.indexOf(0)) >= 0;) {
    const message = JSON.parse(buffered.subarray(0, end).toString('utf8'));
    buffered = buffered.subarray(end + 1);
    if (message.id !== undefined && pending.has(message.id)) {
      const { resolve, reject } = pending.get(message.id);
      pending.delete(message.id);
      if (message.error) reject(new Error(JSON.stringify(message.error))); else resolve(message.result);
    } else {
      for (const listener of listeners) listener(message);
    }
  }
});
const send = (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
  const id = nextId++;
  pending.set(id, { resolve, reject });
  toBrowser.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
const page = (method, params) => send(method, params, sessionId);
let loaded = false;
listeners.push((message) => {
  if (message.sessionId === sessionId && message.method === 'Page.loadEventFired') loaded = true;
});
await page('Page.enable');
await page('Performance.enable');
// The first frame painted after the document is read, when the browser gives no paint entry.
await page('Page.addScriptToEvaluateOnNewDocument', { source: `document.addEventListener('DOMContentLoaded', () =>
  requestAnimationFrame(() => setTimeout(() => { window.korvalBenchFirstFrame = performance.now(); }, 0)), { once: true });` });
await page('Emulation.setDeviceMetricsOverride', { width: 1400, height: 1000, deviceScaleFactor: 1, mobile: false });
const evaluate = async (expression) => {
  const result = await page('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
  if (result.exceptionDetails) throw new Error(JSON.stringify(result.exceptionDetails).slice(0, 500));
  return result.result.value;
};
const began = Date.now();
await page('Page.navigate', { url: 'file://' + report });
while (!loaded && Date.now() - began < 300000) await sleep(20);
const opened = Date.now() - began;
// The time of an action until the frame after it is painted.
const timed = (action) => evaluate(`new Promise((resolve) => {
  const start = performance.now();
  ${action};
  requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
})`);
await sleep(300);
const paint = await evaluate(`(() => {
  const entry = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  const navigation = performance.getEntriesByType('navigation')[0];
  return { firstPaint: entry ? entry.startTime : window.korvalBenchFirstFrame, ready: navigation.domContentLoadedEventEnd,
           rows: korvalRows.length, drawn: document.querySelectorAll('#ranking tbody tr[data-model]').length };
})()`);
const sortZ = await timed("sortRanking('z')");
const sortE = await timed("sortRanking('e')");
const filter = await timed("filterModels('model0009')");
const count = await evaluate("document.getElementById('filter-count').textContent");
const unfilter = await timed("filterModels('')");
const select = await timed("selectModel(korvalRows.length)");
const metrics = Object.fromEntries((await page('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
const ms = (value) => `${Math.round(value)} ms`;
console.log(`  ${paint.rows} rows (${paint.drawn} in the document): first paint ${ms(paint.firstPaint)}, ` +
            `table drawn ${ms(paint.ready)}, load event ${ms(opened)} after navigating`);
console.log(`  sort by Z ${ms(sortZ)}, by E ${ms(sortE)}; filter ${ms(filter)} (${count}), unfilter ${ms(unfilter)}; ` +
            `select a model ${ms(select)}; script heap ${Math.round(metrics.JSHeapUsedSize / 1048576)} MB`);
await send('Browser.close').catch(() => {});
try { process.kill(-browser.pid, 'SIGKILL'); } catch { /* already gone */ }
await sleep(500);
rmSync(work, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
process.exit(0);
