// SPDX-License-Identifier: GPL-3.0-or-later
// The HTML report as a person opens it: Debian's chromium, headless, loads the
// reports that report_browser.sh made, from file: URLs, with the network off.
// Each check looks at what the page shows or holds; the screenshots and the
// printed PDF stay in REPORT_DIR for a person to look at.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const dir = process.env.REPORT_DIR;
const require = createRequire(path.join(dir, 'driver', 'package.json'));
const { chromium } = require('playwright-core');

// The CSV of the same capture, read strictly enough for these files: fields
// without quotes, rows ended by CR LF.
function readCsv(file) {
  const lines = fs.readFileSync(path.join(dir, file), 'utf8').split('\r\n').filter((l) => l !== '');
  const names = lines[0].split(',');
  return lines.slice(1).map((line) => {
    const fields = line.split(',');
    assert.equal(fields.length, names.length, 'a CSV row of ' + file + ' has quotes or commas in a field');
    return Object.fromEntries(names.map((n, i) => [n, fields[i]]));
  });
}

const readings = ['battery_v', 'total_current_ma', 'tx_forward_mw', 'tx_reflected_mw', 'tx_current_ma',
  'rx_current_ma', 'bus_v', 'pa_temp_c', 'doppler', 'rssi_dbm'];

let context;
let userDataDir;

before(async () => {
  userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'krvl2-chromium-'));
  const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run', '--disable-dev-shm-usage'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args,
    offline: true,
    viewport: { width: 1280, height: 900 },
    deviceScaleFactor: 1,
    colorScheme: 'light',
    timezoneId: 'Europe/Madrid',  // the page must show UTC whatever the zone
  });
});

after(async () => {
  await context?.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
});

// Opens a report and records what a person would not see: requests, console
// errors, uncaught exceptions.
async function open(file, { colorScheme = 'light' } = {}) {
  const page = await context.newPage();
  await page.emulateMedia({ colorScheme });
  const url = pathToFileURL(path.join(dir, file)).href;
  const seen = { requests: [], errors: [] };
  page.on('request', (request) => { if (request.url() !== url) seen.requests.push(request.url()); });
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') seen.errors.push(message.text());
  });
  page.on('pageerror', (error) => seen.errors.push(String(error)));
  await page.goto(url, { waitUntil: 'load' });
  return { page, seen };
}

async function ready(page) {
  await page.waitForFunction(() => document.documentElement.dataset.report === 'ready', null, { timeout: 15000 });
}

function assertQuiet(seen) {
  assert.deepEqual(seen.requests, [], 'the page made requests');
  assert.deepEqual(seen.errors, [], 'the page logged errors');
}

// Per chart: the beacons it was handed, and how many of them have a value.
async function chartCounts(page) {
  return page.evaluate(() => {
    const counts = {};
    for (const [name, chart] of Object.entries(window.krvl2Report.charts)) {
      counts[name] = {
        beacons: chart.data[0].length,
        points: chart.data[1].filter((v) => v !== null).length,
        drawn: chart.root.querySelector('canvas').width > 0,
      };
    }
    return counts;
  });
}

describe('the report of the sample capture', () => {
  const csv = readCsv('pass.csv');

  test('has one chart per reading, each with a point for every beacon that has its value', async () => {
    const { page, seen } = await open('pass.html');
    await ready(page);
    const figures = await page.$$eval('figure.chart', (all) => all.map((f) => f.dataset.column));
    assert.deepEqual(figures, readings);
    const counts = await chartCounts(page);
    for (const name of readings) {
      const expected = csv.filter((row) => row[name] !== '').length;
      assert.deepEqual(counts[name], { beacons: csv.length, points: expected, drawn: true }, name);
    }
    // What the sample holds: one nominal-mode beacon, and four signal
    // strengths outside the receiver's range.
    assert.equal(counts.battery_v.points, 12);
    assert.equal(counts.rssi_dbm.points, 8);
    assert.equal(await page.evaluate(() => window.krvl2Report.timeline.data[0].length), 13);
    await page.screenshot({ path: path.join(dir, 'pass.png') });
    await page.screenshot({ path: path.join(dir, 'pass-full.png'), fullPage: true });
    assertQuiet(seen);
    await page.close();
  });

  test('holds the numbers of the CSV, as the browser reads them', async () => {
    const { page, seen } = await open('pass.html');
    const data = await page.evaluate(() => JSON.parse(document.getElementById('krvl2-data').textContent));
    assert.equal(data.rows.length, csv.length);
    data.rows.forEach((row, r) => {
      const values = Object.fromEntries(data.columns.map((n, i) => [n, row[i]]));
      assert.equal(data.sources[values.capture], csv[r].capture);
      for (const name of Object.keys(csv[r])) {
        if (name === 'capture' || name === 'hex') continue;
        const value = values[name];
        assert.equal(value === null ? '' : String(value), csv[r][name], `beacon ${r + 1}, ${name}`);
      }
    });
    assertQuiet(seen);
    await page.close();
  });

  test('shows the exact values of the beacon under the pointer, in every chart, in UTC', async () => {
    const { page, seen } = await open('pass.html');
    await ready(page);
    // The fifth beacon: 2019-01-01T10:02:44.151Z, battery 8.107 V.
    const at = await page.evaluate(() => {
      const chart = window.krvl2Report.charts.battery_v;
      const box = chart.over.getBoundingClientRect();
      return { x: box.left + chart.valToPos(chart.data[0][4], 'x'), y: box.top + box.height / 2 };
    });
    await page.mouse.move(at.x, at.y);
    const legend = (name) => page.$eval(`figure[data-column="${name}"] .u-legend`, (l) => l.textContent);
    const battery = await legend('battery_v');
    assert.match(battery, /2019-01-01 10:02:44\.151 UTC · frame 5/);
    assert.match(battery, /8\.107 V/);
    // The other charts follow the pointer.
    assert.match(await legend('pa_temp_c'), /31\.2903112 °C/);
    assert.match(await page.$eval('#status-timeline .u-legend', (l) => l.textContent), /003F.*A55A.*0F0F/);
    await page.screenshot({ path: path.join(dir, 'pass-hover.png') });
    assertQuiet(seen);
    await page.close();
  });

  test('zooms every chart into a stretch dragged across one, pans with Shift, shows all on a double-click, zooms with Ctrl+wheel', async () => {
    const { page, seen } = await open('pass.html');
    await ready(page);
    const box = await page.$eval('figure[data-column="bus_v"] .u-over', (o) => {
      o.scrollIntoView({ block: 'center' });
      const r = o.getBoundingClientRect();
      return { x: r.left, y: r.top, width: r.width, height: r.height };
    });
    const spans = () => page.evaluate(() => Object.values(window.krvl2Report.charts)
      .concat([window.krvl2Report.timeline]).map((c) => c.scales.x.max - c.scales.x.min));
    const whole = await spans();
    await page.mouse.move(box.x + box.width * 0.2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    const zoomed = await spans();
    for (let i = 0; i < zoomed.length; i++) {
      assert.ok(zoomed[i] < whole[i] * 0.4, `chart ${i} did not zoom: ${zoomed} of ${whole}`);
    }
    // Shift+drag to the right shows earlier times, in every chart alike.
    const mins = () => page.evaluate(() => Object.values(window.krvl2Report.charts)
      .concat([window.krvl2Report.timeline]).map((c) => c.scales.x.min));
    const before = await mins();
    await page.keyboard.down('Shift');
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    await page.keyboard.up('Shift');
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(done)));
    const panned = await mins();
    assert.ok(panned[0] < before[0], 'Shift+drag did not pan');
    assert.deepEqual(panned.map((m) => m - panned[0]), before.map(() => 0));
    assert.deepEqual(await spans(), zoomed);
    await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
    assert.deepEqual(await spans(), whole);
    // Ctrl+wheel zooms in around the pointer.
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -100);
    await page.keyboard.up('Control');
    await page.waitForFunction((w) => window.krvl2Report.timeline.scales.x.max - window.krvl2Report.timeline.scales.x.min < w,
      whole[0]);
    assert.ok((await spans()).every((s, i) => s < whole[i]));
    assertQuiet(seen);
    await page.close();
  });

  test('follows a dark colour scheme', async () => {
    const { page, seen } = await open('pass.html', { colorScheme: 'dark' });
    await ready(page);
    const background = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
    assert.equal(background, 'rgb(17, 21, 28)');
    await page.screenshot({ path: path.join(dir, 'pass-dark.png') });
    // A light pixel of the dark chart line: the chart took the dark colours.
    const lineIsLight = await page.evaluate(() => {
      const chart = window.krvl2Report.charts.battery_v;
      const ctx = chart.ctx;
      const x = Math.round(chart.valToPos(chart.data[0][0], 'x', true));
      const y = Math.round(chart.valToPos(chart.data[1][0], 'y', true));
      const [r, g, b] = ctx.getImageData(x, y, 1, 1).data;
      return r + g + b > 400;
    });
    assert.ok(lineIsLight, 'the chart line should be drawn light on the dark page');
    assertQuiet(seen);
    await page.close();
  });

  test('prints in black on white, without the pointer help, charts whole on the page', async () => {
    const { page, seen } = await open('pass.html', { colorScheme: 'dark' });
    await ready(page);
    await page.emulateMedia({ media: 'print', colorScheme: 'dark' });
    const look = await page.evaluate(() => ({
      background: getComputedStyle(document.documentElement).backgroundColor,
      color: getComputedStyle(document.body).color,
      hint: getComputedStyle(document.querySelector('.hint')).display,
      chartBreak: getComputedStyle(document.querySelector('figure.chart')).breakInside,
    }));
    assert.deepEqual(look, { background: 'rgb(255, 255, 255)', color: 'rgb(0, 0, 0)', hint: 'none', chartBreak: 'avoid' });
    await page.pdf({ path: path.join(dir, 'pass.pdf'), format: 'A4', printBackground: true });
    assert.ok(fs.statSync(path.join(dir, 'pass.pdf')).size > 10000);
    assertQuiet(seen);
    await page.close();
  });
});

describe('a report with nothing or little to draw', () => {
  test('of an empty capture says so, and draws no chart', async () => {
    const { page, seen } = await open('empty.html');
    const text = await page.textContent('body');
    assert.match(text, /empty\.kss: empty file/);
    assert.match(text, /No beacon of KRVL2 was read, so there is nothing to draw\./);
    assert.equal(await page.$$eval('figure, canvas', (all) => all.length), 0);
    assertQuiet(seen);
    await page.close();
  });

  test('of a damaged capture tells the failure and draws the beacons before it', async () => {
    const { page, seen } = await open('cut.html');
    await ready(page);
    const failure = await page.textContent('.failures');
    assert.match(failure, /cut\.kss: Read beyond end of file \(the beacons before it are shown\)/);
    const counts = await chartCounts(page);
    const csv = readCsv('cut.csv');
    assert.equal(counts.battery_v.beacons, csv.length);
    assert.equal(counts.battery_v.points, csv.filter((row) => row.battery_v !== '').length);
    await page.screenshot({ path: path.join(dir, 'cut.png') });
    assertQuiet(seen);
    await page.close();
  });
});
