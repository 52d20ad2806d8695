// The editor in real browsers, served by the real `stereq edit`: it loads the
// preset, a drag with the mouse moves a filter's gain by the dragged amount
// and the measured curve follows, every export equals `stereq convert`'s
// file, saving writes the file, and nothing is logged as an error.
//   STEREQ_TOOL=build/native/tools/stereq node --test web/app/test/
// Chromium always; Firefox ESR where it is installed and starts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

const tool = process.env.STEREQ_TOOL;
assert.ok(tool && existsSync(tool), 'STEREQ_TOOL names the stereq program');
const scratch = mkdtempSync(join(tmpdir(), 'stereq-editor-'));
const preset = join(scratch, 'Headphone ParametricEQ.txt');
const Preset = 'Preamp: -5.1 dB\n' +
  'Filter 1: ON LSC Fc 105 Hz Gain 4.5 dB Q 0.7\n' +
  'Filter 2: ON PK Fc 1000 Hz Gain -2.5 dB Q 1.41\n' +
  'Filter 3: ON PK Fc 3150 Hz Gain 3 dB Q 2\n' +
  'Filter 4: ON HSC Fc 10000 Hz Gain -1.5 dB Q 0.7\n';
writeFileSync(preset, Preset);

// One `stereq edit` for every test here, stopped by its pid at the end.
let server = null;
let url = '';
before(async () => {
  server = spawn(tool, ['edit', preset, '--no-browser'], { stdio: ['ignore', 'pipe', 'pipe'] });
  url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no address from stereq edit: ${out}`)), 10000);
    server.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve(out.split('\n')[0]);
      }
    });
    server.on('exit', (code) => reject(new Error(`stereq edit ended (${code}): ${out}`)));
  });
  server.stderr.resume();
});
after(() => {
  if (server && server.exitCode === null) server.kill('SIGINT');
  rmSync(scratch, { recursive: true, force: true });
});

function browsers() {
  const list = [{ name: 'chromium', options: { executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] } }];
  if (existsSync('/usr/bin/firefox-esr')) {
    list.push({ name: 'firefox', options: { browser: 'firefox', executablePath: '/usr/bin/firefox-esr' } });
  }
  return list;
}

async function open(browser) {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warn') problems.push(`console ${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  page.on('response', (r) => {
    if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`);
  });
  await page.setViewport({ width: 1200, height: 900 });
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
  return { page, problems };
}

const tableValues = (page) => page.$$eval('#filters tbody tr', (rows) => rows.map((r) => ({
  type: r.querySelector('[data-field="type"]').value,
  freq: r.querySelector('[data-field="freq"]').value,
  gain: r.querySelector('[data-field="gain"]').value,
  q: r.querySelector('[data-field="q"]').value,
})));

// The chart's scale and the curve's gain (dB) at a page x, read off the drawing.
async function chart(page) {
  return page.evaluate(() => {
    const svg = document.getElementById('plot');
    const area = svg.querySelector('.plot-area').getBoundingClientRect();
    const box = svg.getBoundingClientRect();
    const dbMax = Number(svg.dataset.dbMax);
    const dbMin = Number(svg.dataset.dbMin);
    const d = svg.querySelector('[data-role="curve"]').getAttribute('d');
    const points = d.slice(1).split('L').map((p) => p.split(',').map(Number)).map(([x, y]) => [x + box.left, y + box.top]);
    const handles = [...svg.querySelectorAll('.handle')].map((h) => {
      const r = h.querySelector('.handle-dot').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    return { top: area.top, height: area.height, dbMax, dbMin, points, handles };
  });
}
function curveAt(c, x) {
  let best = c.points[0];
  for (const p of c.points) if (Math.abs(p[0] - x) < Math.abs(best[0] - x)) best = p;
  return c.dbMax - ((best[1] - c.top) / c.height) * (c.dbMax - c.dbMin);
}

for (const { name, options } of browsers()) {
  describe(`editor in ${name}`, () => {
    let browser = null;
    before(async () => {
      try {
        browser = await puppeteer.launch({ headless: true, ...options });
      } catch (e) {
        if (name === 'chromium') throw e;
        console.log(`# ${name} does not start here: ${e.message.split('\n')[0]}`);
      }
    });
    after(async () => {
      if (browser) await browser.close();
    });

    test('loads the preset, and a drag moves the gain by the dragged amount with the curve following', async (t) => {
      if (!browser) return t.skip(`${name} does not start here`);
      const { page, problems } = await open(browser);
      assert.deepEqual(await tableValues(page), [
        { type: 'LSC', freq: '105', gain: '4.5', q: '0.7' },
        { type: 'PK', freq: '1000', gain: '-2.5', q: '1.41' },
        { type: 'PK', freq: '3150', gain: '3', q: '2' },
        { type: 'HSC', freq: '10000', gain: '-1.5', q: '0.7' },
      ]);
      assert.equal(await page.$eval('#preamp', (e) => e.value), '-5.1');
      assert.match(await page.$eval('#peak', (e) => e.textContent), /^peak gain [+-]?\d+\.\d\d dB at /);

      const c0 = await chart(page);
      const h = c0.handles[1];
      const pxPerDb = c0.height / (c0.dbMax - c0.dbMin);
      const before = curveAt(c0, h.x);
      // Up by 6 dB in twelve steps, and back down by 0.5 dB: +5.5 dB.
      await page.mouse.move(h.x, h.y);
      await page.mouse.down();
      for (let k = 1; k <= 12; ++k) await page.mouse.move(h.x, h.y - (k * 6 * pxPerDb) / 12);
      await page.mouse.move(h.x, h.y - 5.5 * pxPerDb);
      await page.mouse.up();
      await page.waitForFunction(() => !document.getElementById('plot').dataset.pending);
      const rows = await tableValues(page);
      assert.equal(rows[1].gain, '3', 'gain -2.5 dB dragged up by 5.5 dB');
      assert.equal(rows[1].freq, '1000', 'a vertical drag keeps the frequency');
      const c1 = await chart(page);
      // At a peaking filter's centre its gain adds whole: the curve rose by 5.5 dB.
      const rise = curveAt(c1, h.x) - before;
      assert.ok(Math.abs(rise - 5.5) < 0.25, `the curve rose by ${rise.toFixed(2)} dB`);

      // Undo takes the drag back in one step.
      await page.click('#undo');
      assert.equal((await tableValues(page))[1].gain, '-2.5');
      await page.click('#redo');
      assert.equal((await tableValues(page))[1].gain, '3');

      // The keyboard on a handle: arrows for gain and frequency, Page Up for Q, Delete.
      await page.$eval('.handle[data-index="2"]', (h) => h.focus()); // an SVG element: puppeteer's focus() refuses it
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('PageUp');
      await page.keyboard.press('ArrowRight');
      assert.deepEqual((await tableValues(page))[2], { type: 'PK', freq: '3337', gain: '4', q: '2.2' });
      await page.keyboard.press('Delete');
      assert.equal((await tableValues(page)).length, 3);
      await page.keyboard.down('Control');
      await page.keyboard.press('z');
      await page.keyboard.up('Control');
      assert.equal((await tableValues(page)).length, 4);

      // An address with a preset in its fragment opens that preset.
      const shared = 'Preamp: -1 dB\nFilter 1: ON NO Fc 60 Hz Q 30\n';
      await page.goto(`${url}#p=${Buffer.from(shared).toString('base64url')}`, { waitUntil: 'load' });
      await page.reload({ waitUntil: 'load' });
      await page.waitForSelector('body[data-ready="true"]');
      assert.deepEqual(await tableValues(page), [{ type: 'NO', freq: '60', gain: '0', q: '30' }]);
      // The notch's depth is drawn: the curve is measured at its own frequency too.
      const notch = await chart(page);
      assert.ok(Math.max(...notch.points.map((p) => p[1])) > notch.top + notch.height * 0.9, 'the curve reaches the bottom');
      assert.deepEqual(problems, []);
      await page.close();
    });

    test('typed values are kept exactly, and every export equals stereq convert\'s file', async (t) => {
      if (!browser) return t.skip(`${name} does not start here`);
      if (name !== 'chromium') return t.skip('downloads are taken through Chromium\'s protocol');
      const { page, problems } = await open(browser);
      const downloads = mkdtempSync(join(scratch, 'downloads-'));
      const cdp = await page.createCDPSession();
      await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
      const typed = async (row, field, value) => {
        const input = await page.$(`#filters [data-row="${row}"][data-field="${field}"]`);
        await input.click({ clickCount: 3 });
        await input.type(value);
        await page.keyboard.press('Enter');
      };
      await typed(2, 'freq', '3162.2776601683795');
      await typed(2, 'q', '1.234');
      await typed(0, 'gain', '4.123456789012345');
      // Shown rounded, kept exactly (and shown so on focus).
      await page.focus('#add');
      const rows = await tableValues(page);
      assert.deepEqual([rows[2].freq, rows[2].q, rows[0].gain], ['3162', '1.234', '4.12']);
      await page.focus('#filters [data-row="2"][data-field="freq"]');
      assert.equal(await page.$eval('#filters [data-row="2"][data-field="freq"]', (e) => e.value), '3162.2776601683795');

      // The same preset for the tool: the text the address's fragment shares.
      const hash = await page.evaluate(() => location.hash);
      const text = Buffer.from(/^#p=([A-Za-z0-9_-]+)$/.exec(hash)[1], 'base64url').toString('utf8');
      assert.match(text, /Fc 3162.2776601683795 Hz .*Q 1.234\n/);
      assert.match(text, /Gain 4.123456789012345 dB/);
      const edited = join(scratch, 'edited.txt');
      writeFileSync(edited, text);

      const formats = { eqtext: 'txt', camilladsp: 'yml', easyeffects: 'json', pipewire: 'conf', biquads: 'txt' };
      for (const [format, ext] of Object.entries(formats)) {
        for (const f of readdirSync(downloads)) rmSync(join(downloads, f));
        await page.select('#export-format', format);
        await page.click('#export');
        let file = null;
        for (let i = 0; i < 100 && !file; ++i) {
          await new Promise((r) => setTimeout(r, 50));
          file = readdirSync(downloads).find((f) => !f.endsWith('.crdownload'));
        }
        assert.ok(file, `${format}: a download`);
        assert.ok(file.endsWith(`.${ext}`), file);
        const expected = join(scratch, `expected.${ext}`);
        execFileSync(tool, ['convert', edited, '-o', expected, '--to', format, '--rate', '48000'], { stdio: 'ignore' });
        assert.equal(readFileSync(join(downloads, file), 'utf8'), readFileSync(expected, 'utf8'), format);
      }

      // Saving writes the preset file through the server: the tool's own
      // conversion of the page's preset into the file's format.
      try {
        await page.click('#save');
        await page.waitForFunction(() => /saved/.test(document.getElementById('message').textContent));
        const expected = join(scratch, 'expected-save.txt');
        execFileSync(tool, ['convert', edited, '-o', expected], { stdio: 'ignore' });
        assert.equal(readFileSync(preset, 'utf8'), readFileSync(expected, 'utf8'));
      } finally {
        writeFileSync(preset, Preset);
      }
      assert.deepEqual(problems, []);
      await page.close();
    });

    test('filters without a cookbook form ride along as fixed rows, the export as the tool writes it', async (t) => {
      if (!browser) return t.skip(`${name} does not start here`);
      if (name !== 'chromium') return t.skip('downloads are taken through Chromium\'s protocol');
      const { page, problems } = await open(browser);
      const mixed = join(scratch, 'mixed.txt');
      writeFileSync(mixed, 'Preamp: -3 dB\nFilter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\n' +
        'Filter 2: ON PK Fc 2000 Hz Gain -4 dB BW Oct 1.5\nFilter 3: ON IIR Order 2 Coefficients 1.01 -1.9 0.9 1 -1.9 0.91\n' +
        'Filter 4: ON HSC Fc 8000 Hz Gain 2 dB Q 0.7\n');
      await (await page.$('#open-file')).uploadFile(mixed);
      await page.waitForFunction(() => document.querySelectorAll('#filters td.fixed').length === 2);
      assert.equal((await chart(page)).handles.length, 2, 'handles for the two cookbook filters');
      // Dragging the peaking filter leaves the fixed ones where they are.
      const c = await chart(page);
      await page.mouse.move(c.handles[0].x, c.handles[0].y);
      await page.mouse.down();
      await page.mouse.move(c.handles[0].x, c.handles[0].y + 20);
      await page.mouse.up();
      const downloads = mkdtempSync(join(scratch, 'downloads-'));
      const cdp = await page.createCDPSession();
      await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
      await page.select('#export-format', 'eqtext');
      await page.click('#export');
      let file = null;
      for (let i = 0; i < 100 && !file; ++i) {
        await new Promise((r) => setTimeout(r, 50));
        file = readdirSync(downloads).find((f) => !f.endsWith('.crdownload'));
      }
      const hash = await page.evaluate(() => location.hash);
      const text = Buffer.from(/^#p=([A-Za-z0-9_-]+)$/.exec(hash)[1], 'base64url').toString('utf8');
      assert.match(text, /Filter 2: ON PK Fc 2000.0000 Hz Gain -4 dB BW Oct 1.5\nFilter 3: ON IIR Order 2 Coefficients 1.01 -1.9 0.9 1 -1.9 0.91\n/);
      const edited = join(scratch, 'mixed-edited.txt');
      writeFileSync(edited, text);
      const expected = join(scratch, 'mixed-expected.txt');
      execFileSync(tool, ['convert', edited, '-o', expected], { stdio: 'ignore' });
      assert.equal(readFileSync(join(downloads, file), 'utf8'), readFileSync(expected, 'utf8'));
      assert.deepEqual(problems, []);
      await page.close();
    });

    test('a preset the library refuses is shown with its line, and the page stays usable at 360 px', async (t) => {
      if (!browser) return t.skip(`${name} does not start here`);
      const { page, problems } = await open(browser);
      const bad = join(scratch, 'broken.txt');
      writeFileSync(bad, 'Preamp: -3 dB\nFilter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\nFilter 2: ON PK Fc 2000 Hz Gain dB Q 1\n');
      const input = await page.$('#open-file');
      await input.uploadFile(bad);
      await page.waitForFunction(() => !document.getElementById('message').hidden);
      const message = await page.$eval('#message', (e) => e.textContent);
      assert.match(message, /broken\.txt:3/);
      assert.equal((await tableValues(page)).length, 4, 'the preset before stays');

      await page.setViewport({ width: 360, height: 740 });
      await new Promise((r) => setTimeout(r, 200));
      const width = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= 360, `no sideways scrolling at 360 px (${width})`);
      const table = await page.$eval('.table-wrap', (e) => [e.scrollWidth, e.clientWidth]);
      assert.ok(table[0] <= table[1], `the whole table row in view (${table})`);
      const c = await chart(page);
      assert.equal(c.handles.length, 4);
      for (const h of c.handles) assert.ok(h.x > 0 && h.x < 360);
      assert.deepEqual(problems, []);
      await page.close();
    });
  });
}
