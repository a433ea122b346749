// korval-rank's report and profile plots in headless Chromium, driven over the DevTools
// protocol on a pipe (Node.js alone, nothing from a registry):
//   - the report loads with no network request, and its script raises no error;
//   - the 3D view draws the selected model (the canvas is not blank: software WebGL);
//   - clicking a point of the overview selects its model; the filter box hides the others;
//   - only the best models (--report-top) carry a 3D view and a plot, the others say so;
//   - the table sorts by a column; selecting a row keeps the 3D view in sight;
//   - only the best models (--profile-top) have the heavy profile files, every model its TSV;
//   - the plots: residue numbers at round intervals, the energy axis titled with its unit,
//     a labelled zero line, one energy axis for every model of the run, a colour key, no
//     two labels overlapping, a tooltip per residue.
// With a fourth argument it also writes screenshots of the report and of a plot there.
//
//   node report_browser_test.mjs CHROMIUM KORVAL_RANK TABLE SOURCE_DIR [SCREENSHOT_DIR]
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [chromium, korvalRank, table, source, screenshots] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), 'korval-report-browser-'));
const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
};

// A run of five models of one protein (one of them failing) with the report and the profiles,
// the detail and the heavy profile files for the best three.
const data = join(source, 'tests/data/rank');
const models = ['1afo.pdb', 'ensemble.pdb', '1afo.cif', '1qjp.pdb', '1afo.pdb.gz'].map((m) => join(data, m));
try {
  execFileSync(korvalRank, ['-e', table, '-x', join(data, '1afo.xml'), '-z', '-n', '10', '-s', '1', '--sort', 'E',
                            '--profile', join(work, 'p'), '--report', join(work, 'report.html'), '--report-top', '3',
                            '--profile-top', '3',
                            '-o', join(work, 'rows.tsv'), ...models], { stdio: 'pipe' });
} catch (error) {
  if (error.status !== 3) throw error;  // 1qjp lacks the chains of 1afo's annotation
}

// The browser, and the protocol: JSON messages ending in a NUL byte, on file descriptors 3
// (to the browser) and 4 (from it).
const browser = spawn(chromium, [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--enable-unsafe-swiftshader', '--use-angle=swiftshader', '--hide-scrollbars',
  `--user-data-dir=${join(work, 'profile')}`, '--remote-debugging-pipe', 'about:blank',
], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], detached: true });
// The browser in a process group of its own, so that its helpers (renderer, GPU, storage and
// crash-report processes) can be ended together with it.
const killBrowser = (signal) => {
  try { process.kill(-browser.pid, signal); } catch { /* already gone */ }
};
let browserLog = '';
browser.stderr.on('data', (chunk) => { browserLog += chunk; });
const toBrowser = browser.stdio[3];
const fromBrowser = browser.stdio[4];
let nextId = 1;
const pending = new Map();
const listeners = [];
let buffered = Buffer.alloc(0);
fromBrowser.on('data', (chunk) => {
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
const timeout = setTimeout(() => {
  console.log('FAIL the browser did not finish within 120 s\n' + browserLog.slice(-2000));
  killBrowser('SIGKILL');
  process.exit(1);
}, 120000);

const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
const page = (method, params) => send(method, params, sessionId);
const requests = [];
const errors = [];
let loaded = 0;
listeners.push((message) => {
  if (message.sessionId !== sessionId) return;
  if (message.method === 'Network.requestWillBeSent') requests.push(message.params.request.url);
  if (message.method === 'Runtime.exceptionThrown') errors.push(JSON.stringify(message.params.exceptionDetails).slice(0, 500));
  if (message.method === 'Page.loadEventFired') ++loaded;
});
await page('Network.enable');
await page('Page.enable');
await page('Runtime.enable');
await page('Emulation.setDeviceMetricsOverride', { width: 1200, height: 1100, deviceScaleFactor: 1, mobile: false });
const evaluate = async (expression) => {
  const result = await page('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
  if (result.exceptionDetails) throw new Error(`${expression}: ${JSON.stringify(result.exceptionDetails).slice(0, 500)}`);
  return result.result.value;
};
const open = async (path) => {
  const before = loaded;
  await page('Page.navigate', { url: 'file://' + path });
  for (let i = 0; i < 300 && loaded === before; ++i) await sleep(100);
};
const waitFor = async (expression) => {
  for (let i = 0; i < 200; ++i) {
    if (await evaluate(expression)) return true;
    await sleep(100);
  }
  return false;
};

// ---- The report ----------------------------------------------------------------------
await open(join(work, 'report.html'));
check(await waitFor("document.getElementById('viewer').getAttribute('data-shown') === '1'"),
      'the report opens with the first model in the 3D view');
// The 3D view's pixels, as the viewer renders them: more than a background.
const pixels = await evaluate(`new Promise((resolve) => {
  const image = new Image();
  image.onload = () => {
    const canvas = document.createElement('canvas');
    canvas.width = image.width; canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
    const colours = new Set();
    let drawn = 0;
    for (let k = 0; k < data.length; k += 4) {
      if (data[k] < 245 || data[k + 1] < 245 || data[k + 2] < 245) ++drawn;
      colours.add((data[k] << 16) | (data[k + 1] << 8) | data[k + 2]);
    }
    resolve({ drawn, total: data.length / 4, colours: colours.size });
  };
  image.src = korvalViewer.pngURI();
})`);
check(pixels.drawn > pixels.total / 100 && pixels.colours > 20,
      `the 3D canvas is not blank (${pixels.drawn} of ${pixels.total} pixels drawn, ${pixels.colours} colours)`);
// Red and blue residues both appear (the energies' colours), not one colour for all; the
// scale is fixed, so the test table's large energies reach its ends.
const colours = await evaluate(`(() => {
  const atoms = korvalViewer.getModel().selectedAtoms({});
  const names = new Set(atoms.map((atom) => energyColour(atom.b)));
  return { atoms: atoms.length, colours: names.size, limit: korvalColourLimit,
           red: names.has(energyColour(korvalColourLimit)), blue: names.has(energyColour(-korvalColourLimit)) };
})()`);
check(colours.atoms > 20 && colours.colours >= 3 && colours.red && colours.blue,
      `the trace is coloured by energy (${colours.atoms} atoms, ${colours.colours} colours, both ends reached)`);
check(colours.limit === 1.5, `one fixed colour scale of +-1.5 kT (${colours.limit})`);

// A click on a point of the overview (a canvas) selects its model: the first model after the
// first with detail whose point is not hidden under another's (models with the same bytes have
// the same E and Z).
const point = await evaluate(`(() => {
  const seen = new Set([JSON.stringify(overviewPoint(1))]);
  for (let n = 2; n <= korvalRows.length; ++n) {
    const at = overviewPoint(n);
    if (at === null || korvalRows[n - 1][10] < 0 || seen.has(JSON.stringify(at))) continue;
    document.getElementById('overview').scrollIntoView({ block: 'center' });
    const p = overviewPoint(n);
    if (document.elementFromPoint(p.x, p.y) !== document.getElementById('overview')) continue;
    return { x: p.x, y: p.y, model: String(n), name: korvalRows[n - 1][0] };
  }
  return null;
})()`);
check(point !== null, 'a point of the overview can be clicked');
if (point !== null) {
  for (const type of ['mousePressed', 'mouseReleased'])
    await page('Input.dispatchMouseEvent', { type, x: point.x, y: point.y, button: 'left', clickCount: 1 });
}
check(point !== null && await waitFor(`document.getElementById('viewer').getAttribute('data-shown') === '${point.model}'`),
      'clicking a point shows its model in 3D');
check(point !== null && await evaluate(`document.getElementById('row-${point.model}').getAttribute('data-selected') === 'yes' &&
                      document.getElementById('viewer-caption').textContent.startsWith(${JSON.stringify(point.name)}) &&
                      document.getElementById('detail-plot').getAttribute('data-shown') === '${point.model}' &&
                      document.querySelector('#detail-plot svg g.residues') !== null`),
      'clicking a point selects its row, names the model and shows its plot beside');

// The filter box: the rows and the overview's points.
const shown = await evaluate(`(() => {
  const box = document.getElementById('filter');
  box.value = 'ENSEMBLE';
  box.dispatchEvent(new Event('input'));
  const rows = () => document.querySelectorAll('#ranking tbody tr[data-model]');
  const result = { rows: rows().length, points: shownOrder.filter((k) => overviewPoint(k + 1) !== null).length,
                   count: document.getElementById('filter-count').textContent };
  box.value = '';
  box.dispatchEvent(new Event('input'));
  result.all = rows().length;
  return result;
})()`);
check(shown.rows === 1 && shown.points === 1 && shown.count === '1 shown' && shown.all === models.length,
      `the filter box keeps the matching model only (${JSON.stringify(shown)})`);

// The detail of the best three only; the others' selection says where it went.
const detail = await evaluate(`(() => {
  const marked = document.querySelectorAll('#ranking span.has-detail').length;
  const best = Array.from(document.querySelectorAll('#best [data-model]')).map((a) => a.getAttribute('data-model'));
  const plain = korvalRows.findIndex((row) => row[1] && row[10] < 0) + 1;
  selectModel(plain);
  return { marked, best, details: korvalDetails.length, plain,
           shown: document.getElementById('viewer').getAttribute('data-shown'),
           caption: document.getElementById('viewer-caption').textContent };
})()`);
check(detail.marked === 3 && detail.details === 3 && detail.best.join(' ') === '1 2 3' && detail.plain === 4 &&
      detail.shown === '' && detail.caption.includes('--report-top'),
      `the best three models carry the detail, the fourth says why it has none (${JSON.stringify(detail)})`);
check(await evaluate("document.getElementById('verdict').textContent.startsWith('Best of 5 models by E: ')") &&
      await evaluate("document.getElementById('verdict').getBoundingClientRect().top < document.getElementById('overview').getBoundingClientRect().top") &&
      await evaluate("!document.getElementById('provenance').open"),
      'the page leads with the verdict, the provenance folded below');

// Sorting by a column: the Z button ranks the rows by Z, lowest first, the rows without Z last.
const sorted = await evaluate(`(() => {
  document.querySelector("#ranking th button[onclick*=\\"'z'\\"]").click();
  return Array.from(document.querySelectorAll('#ranking tbody tr[data-model]')).map((tr) => tr.cells[6].textContent);
})()`);
const zs = sorted.filter((z) => z !== 'NA').map(Number);
check(sorted.length === models.length && zs.every((z, k) => k === 0 || zs[k - 1] <= z) &&
      sorted.slice(zs.length).every((z) => z === 'NA'),
      `the Z button sorts the table by Z (${sorted.join(' ')})`);

// A row chosen with the page scrolled down to the table, past the list of the best: the 3D
// view stays in sight.
const inSight = await evaluate(`(async () => {
  const row = document.querySelector('#ranking tbody tr.ok:last-of-type') || document.querySelector('#ranking tbody tr.ok');
  window.scrollTo(0, 0);
  window.scrollTo(0, document.getElementById('table-box').getBoundingClientRect().top - 10);
  const scrolled = window.scrollY;
  row.click();
  await new Promise((resolve) => setTimeout(resolve, 100));
  const box = document.getElementById('viewer-box').getBoundingClientRect();
  return { scrolled, top: box.top, bottom: box.bottom, height: window.innerHeight,
           selected: row.getAttribute('data-selected'), model: document.body.getAttribute('data-selected-model') };
})()`);
check(inSight.scrolled > 0 && inSight.top >= 0 && inSight.bottom <= inSight.height && inSight.selected === 'yes',
      `selecting a row keeps the 3D view in sight (${JSON.stringify(inSight)})`);
check(await evaluate("document.getElementById('guide').textContent.includes('lower is better')"),
      'the report has its "how to read this" box');

if (screenshots) {
  await evaluate("window.scrollTo(0, 0); selectModel(1)");
  await sleep(500);
  const shot = await page('Page.captureScreenshot', { format: 'png' });
  writeFileSync(join(screenshots, 'report.png'), Buffer.from(shot.data, 'base64'));
}

// ---- The plots -----------------------------------------------------------------------
const plots = readdirSync(join(work, 'p')).filter((name) => name.endsWith('.profile.svg')).sort();
const tsvs = readdirSync(join(work, 'p')).filter((name) => name.endsWith('.profile.tsv'));
const copies = readdirSync(join(work, 'p')).filter((name) => /\.bfactor\.(pdb|cif|pml|cxc)$/.test(name));
check(plots.length === 3 && tsvs.length === 4 && copies.length === 9,
      `a plot, a B-factor copy and scripts for the best three models, a TSV for each of the four scored (${plots.join(', ')}; ${tsvs.length} TSV, ${copies.length} copies and scripts)`);
const axes = [];
for (const name of plots) {
  await open(join(work, 'p', name));
  const facts = await evaluate(`(() => {
    const texts = Array.from(document.querySelectorAll('text'));
    const boxes = texts.map((t) => ({ text: t.textContent, box: t.getBoundingClientRect() }));
    const overlaps = [];
    for (let i = 0; i < boxes.length; ++i)
      for (let j = i + 1; j < boxes.length; ++j) {
        const a = boxes[i].box, b = boxes[j].box;
        if (a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5)
          overlaps.push(boxes[i].text + ' / ' + boxes[j].text);
      }
    const ends = Array.from(document.querySelectorAll('text.energy-tick'));
    return {
      overlaps,
      residueTicks: Array.from(document.querySelectorAll('g.chain')).map((panel) =>
        Array.from(panel.querySelectorAll('text.residue-tick')).map((t) => Number(t.textContent))),
      energyTicks: ends.map((t) => t.textContent),
      zeroBold: ends.some((t) => Number(t.textContent) === 0 && t.getAttribute('font-weight') === 'bold'),
      yTitle: texts.some((t) => t.textContent === 'energy (kT)'),
      key: !!document.querySelector('g.key') && document.querySelector('g.key').textContent.includes('favourable'),
      tooltips: Array.from(document.querySelectorAll('g.residues rect > title')).map((t) => t.textContent),
    };
  })()`);
  const tsv = readFileSync(join(work, 'p', name.replace('.svg', '.tsv')), 'utf8').trim().split('\n').slice(1);
  check(facts.overlaps.length === 0, `${name}: no two labels overlap ${facts.overlaps.slice(0, 3).join('; ')}`);
  // In each chain's panel: one interval of 1, 2 or 5 times a power of ten, each tick a multiple of it.
  const round = facts.residueTicks.every((ticks) => {
    if (ticks.length < 2) return false;
    const step = ticks[1] - ticks[0];
    return [1, 2, 5, 10, 20, 50, 100, 200, 500].includes(step) &&
           ticks.every((t, k) => t % step === 0 && (k === 0 || t - ticks[k - 1] === step));
  });
  check(facts.residueTicks.length > 0 && round,
        `${name}: residue numbers at round intervals (${facts.residueTicks.map((t) => t.join(' ')).join(' | ')})`);
  check(facts.yTitle && facts.zeroBold, `${name}: energy axis titled with its unit, zero line labelled`);
  check(facts.key, `${name}: colour key`);
  const [chain, residue, , residueName, energy] = tsv[0].split('\t');
  check(facts.tooltips.length === tsv.length &&
        facts.tooltips[0].startsWith(`chain ${chain} ${residue} ${residueName}: ${Number(energy).toFixed(4)} kT`),
        `${name}: a tooltip per residue (${facts.tooltips.length} for ${tsv.length}; "${facts.tooltips[0]}")`);
  axes.push(JSON.stringify(facts.energyTicks));
  if (screenshots && name.startsWith('1afo.')) {
    await page('Emulation.setDeviceMetricsOverride', { width: 860, height: 470, deviceScaleFactor: 1, mobile: false });
    const shot = await page('Page.captureScreenshot', { format: 'png' });
    writeFileSync(join(screenshots, 'profile.png'), Buffer.from(shot.data, 'base64'));
    await page('Emulation.setDeviceMetricsOverride', { width: 1200, height: 1100, deviceScaleFactor: 1, mobile: false });
  }
}
check(new Set(axes).size === 1, `one energy axis for every plot of the run (${[...new Set(axes)].join(' | ')})`);

// Nothing but the files themselves was asked for.
const outside = requests.filter((url) => !/^(file|data|blob|about):/.test(url));
check(requests.length > 0 && outside.length === 0, `no network request (${outside.slice(0, 3).join(', ') || requests.length + ' local'})`);
check(errors.length === 0, `no script error ${errors.slice(0, 2).join('; ')}`);

clearTimeout(timeout);
await send('Browser.close').catch(() => {});
// The browser and its helpers write the profile until they have exited: end them all, then
// remove the work directory. A helper still flushing can refill a folder being removed, so the
// removal is tried again a few times; a directory that still cannot go is reported and left
// (every check has already been made).
const exited = new Promise((resolve) => browser.once('exit', resolve));
killBrowser('SIGTERM');
if (browser.exitCode === null && browser.signalCode === null) await Promise.race([exited, sleep(10000)]);
killBrowser('SIGKILL');
for (let attempt = 1; ; ++attempt) {
  try {
    rmSync(work, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    break;
  } catch (error) {
    if (attempt === 5) {
      console.log(`note: could not remove ${work}: ${error.code || error.message}`);
      break;
    }
    await sleep(1000);
  }
}
if (failures.length > 0) {
  console.log(`${failures.length} check(s) failed`);
  process.exit(1);
}
console.log('all checks passed');
process.exit(0);
