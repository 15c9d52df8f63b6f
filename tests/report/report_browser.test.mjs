// SPDX-License-Identifier: GPL-3.0-or-later
// The HTML report as a person opens it: Debian's chromium, headless, loads the
// reports that report_browser.sh made, from file: URLs, with the network off.
// Each check looks at what the page shows or holds, beside the CSV of the
// same captures; the screenshots and the printed PDF stay in REPORT_DIR for
// a person to look at.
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

// RFC 4180, as --format csv writes it: rows ended by CR LF, a field in quotes
// when it holds a comma, a quote or a line break.
function parseCsv(text) {
  const rows = [];
  let row = [], field = '', quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; i++; } else if (c === '"') quoted = false; else field += c;
    } else if (c === '"') {
      quoted = true;
    } else if (c === ',') {
      row.push(field);
      field = '';
    } else if (c === '\r' && text[i + 1] === '\n') {
      row.push(field);
      rows.push(row);
      row = [];
      field = '';
      i++;
    } else {
      field += c;
    }
  }
  return rows;
}

function readCsv(file) {
  const [names, ...rows] = parseCsv(fs.readFileSync(path.join(dir, file), 'utf8'));
  return rows.map((fields) => Object.fromEntries(names.map((n, i) => [n, fields[i]])));
}

const readings = ['battery_v', 'total_current_ma', 'tx_forward_mw', 'tx_reflected_mw', 'tx_current_ma',
  'rx_current_ma', 'bus_v', 'pa_temp_c', 'doppler', 'rssi_dbm'];

// "2026-01-02 10:03:30.000" of a CSV row, as the page's lists give a time.
function listedTime(row) {
  if (row.rx_time_utc) return row.rx_time_utc.replace('T', ' ').replace('Z', '');
  return row.obc_time_utc.replace('T', ' ').replace('Z', '') + ' on board';
}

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
    acceptDownloads: true,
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
async function open(file, { colorScheme = 'light', width = 1280, height = 900 } = {}) {
  const page = await context.newPage();
  await page.emulateMedia({ colorScheme });
  await page.setViewportSize({ width, height });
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
  await page.waitForFunction(() => document.documentElement.dataset.report === 'ready', null, { timeout: 30000 });
}

async function settled(page) {
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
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
        points: chart.data[1].filter((v) => !Number.isNaN(v)).length,
        drawn: chart.root.querySelector('canvas').width > 0,
      };
    }
    return counts;
  });
}

// The table's link, clicked: the file it saves.
async function savedTable(page) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-csv')]);
  const file = path.join(dir, 'saved-' + download.suggestedFilename());
  await download.saveAs(file);
  return fs.readFileSync(file, 'utf8');
}

// The rows a table view shows: scrolled to each place, the cells of the rows
// laid out, by their row number.
async function tableRows(page, id, places) {
  const rows = new Map();
  for (const place of places) {
    await page.$eval(`#${id} .scroller`, (s, top) => { s.scrollTop = top; }, place);
    await settled(page);
    const shown = await page.$$eval(`#${id} tbody tr[data-row]`, (trs) => trs.map((tr) => [Number(tr.dataset.row),
      [...tr.cells].map((td) => td.textContent)]));
    for (const [row, cells] of shown) rows.set(row, cells);
  }
  return rows;
}

// Every row of a short table view, scrolled through.
async function allTableRows(page, id) {
  const count = await page.$eval(`#${id} .scroller`, (s) => Math.ceil(s.scrollHeight / 20));
  const places = [];
  for (let top = 0; top <= count * 20; top += 200) places.push(top);
  const rows = await tableRows(page, id, places);
  return [...rows.keys()].sort((a, b) => a - b).map((k) => rows.get(k));
}

describe('the report of the sample capture', () => {
  const csv = readCsv('pass.csv');

  test('has one chart per reading, each with a point for every beacon that has its value', async () => {
    const { page, seen } = await open('pass.html');
    await ready(page);
    const figures = await page.$$eval('.charts > figure.chart', (all) => all.map((f) => f.dataset.column));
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

  test('shows the exact values of the beacon under the pointer, in every chart, in UTC', async () => {
    const { page, seen } = await open('pass.html');
    await ready(page);
    // The fifth beacon: 2019-01-01T10:02:44.151Z, battery 8.107 V.
    const at = await page.evaluate(() => {
      const chart = window.krvl2Report.charts.battery_v;
      chart.root.scrollIntoView({ block: 'center' });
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
    // A signal strength outside the receiver's range is told apart from none.
    const outside = await page.evaluate(() => {
      const chart = window.krvl2Report.charts.rssi_dbm;
      chart.root.scrollIntoView({ block: 'center' });
      const box = chart.over.getBoundingClientRect();
      return { x: box.left + chart.valToPos(chart.data[0][10], 'x'), y: box.top + box.height / 2 };
    });
    await page.mouse.move(outside.x, outside.y);
    assert.match(await legend('rssi_dbm'), /frame 11.*outside the receiver’s range/);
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
    await settled(page);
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

describe('the table of beacons', () => {
  for (const name of ['pass', 'events', 'cut', 'limits', 'archive']) {
    test(`of ${name}.html holds the CSV's values: shown, and saved as the CSV, byte for byte`, async () => {
      const { page, seen } = await open(name + '.html');
      await ready(page);
      const expected = fs.readFileSync(path.join(dir, name + '.csv'), 'utf8');
      const csv = parseCsv(expected);
      const shown = await allTableRows(page, 'beacon-table');
      assert.deepEqual(shown, csv.slice(1));
      assert.deepEqual(await page.$$eval('#beacon-table th', (ths) => ths.map((th) => th.textContent)), csv[0]);
      assert.equal(await savedTable(page), expected);
      assertQuiet(seen);
      await page.close();
    });
  }

  test('of 100,000 beacons holds every row, scrolls without a long task, and keeps its header in view', async () => {
    const { page, seen } = await open('rows.html');
    await ready(page);
    const csv = parseCsv(fs.readFileSync(path.join(dir, 'rows.csv'), 'utf8'));
    assert.equal(csv.length, 100001);
    assert.equal(await page.evaluate(() => window.krvl2Report.tables.beacons.rowCount), 100000);
    await page.$eval('#beacon-table', (t) => t.scrollIntoView());
    // Once through, as a person first tries the scroll bar; then watched.
    await tableRows(page, 'beacon-table', [100000, 1000000, 0]);
    // Scrolled as a person drags the scroll bar: through the whole table,
    // with the browser's trace on. A long task is one that keeps the page's
    // main thread 50 ms: told by the processor time it took, since the
    // machine's cores are shared, and a busy machine stretches a task's wall
    // time, not its work.
    const height = await page.$eval('#beacon-table .scroller', (s) => s.scrollHeight);
    const places = [];
    for (let k = 0; k <= 40; k++) places.push(Math.round(height * k / 40));
    const trace = await context.newCDPSession(page);
    const events = [];
    trace.on('Tracing.dataCollected', ({ value }) => events.push(...value));
    const traced = new Promise((done) => trace.once('Tracing.tracingComplete', done));
    await trace.send('Tracing.start', { categories: 'toplevel,disabled-by-default-devtools.timeline' });
    const rows = await tableRows(page, 'beacon-table', places);
    await trace.send('Tracing.end');
    await traced;
    const mainThreads = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' &&
      e.args.name === 'CrRendererMain').map((e) => e.pid + '/' + e.tid));
    const tasks = events.filter((e) => e.name === 'RunTask' && mainThreads.has(e.pid + '/' + e.tid));
    assert.ok(tasks.length > 40, 'the trace holds the page\'s tasks');
    const longest = Math.max(...tasks.map((e) => (e.tdur || 0) / 1000));
    assert.ok(longest < 50, `a task of scrolling took ${longest.toFixed(1)} ms of the processor`);
    assert.ok(await page.$$eval('#beacon-table tbody tr', (trs) => trs.length) < 40, 'more rows laid out than shown');
    assert.ok(rows.has(0) && rows.has(99999), 'the first and the last row are shown');
    for (const [row, cells] of rows) assert.deepEqual(cells, csv[row + 1], `row ${row}`);
    const header = await page.$eval('#beacon-table', (t) => ({
      th: t.querySelector('th').getBoundingClientRect().top,
      view: t.querySelector('.scroller').getBoundingClientRect().top,
    }));
    assert.ok(Math.abs(header.th - header.view) <= 1, `the header left the view: ${JSON.stringify(header)}`);
    await page.screenshot({ path: path.join(dir, 'rows-table.png') });
    assertQuiet(seen);
    await page.close();
  });
});

// Every tick label's box, from the chart's axes: wholly inside the chart's
// canvas, and apart from every other.
async function labelProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const charts = Object.entries(window.krvl2Report.charts).concat([['timeline', window.krvl2Report.timeline]]);
    const ctx = document.createElement('canvas').getContext('2d');
    for (const [name, u] of charts) {
      const boxes = [];
      u.axes.forEach((axis) => {
        if (!axis._values) return;
        ctx.font = axis.font[0];
        const ratio = devicePixelRatio;
        const lineHeight = axis.font[1] * axis.lineGap;
        axis._splits.forEach((split, k) => {
          const value = axis._values[k];
          if (value === null || value === undefined) return;
          const lines = String(value).split('\n');
          const width = Math.max(...lines.map((l) => ctx.measureText(l).width)) / ratio;
          if (axis.side === 2) {
            const x = u.bbox.left / ratio + u.valToPos(split, axis.scale);
            const top = axis._pos + axis.ticks.size + axis.gap;
            boxes.push({ side: 2, value, left: x - width / 2, right: x + width / 2, top, bottom: top + lines.length * lineHeight });
          } else {
            const y = u.bbox.top / ratio + u.valToPos(split, axis.scale);
            const right = axis._pos - (axis.ticks.show ? axis.ticks.size : 0) - axis.gap;
            boxes.push({ side: 3, value, left: right - width, right, top: y - axis.font[1] / 2, bottom: y + axis.font[1] / 2 });
          }
        });
      });
      for (const b of boxes) {
        if (b.left < 0 || b.top < 0 || b.right > u.width || b.bottom > u.height) {
          problems.push(`${name}: '${b.value}' reaches out of the chart`);
        }
      }
      for (let i = 0; i < boxes.length; i++) {
        for (let j = i + 1; j < boxes.length; j++) {
          const p = boxes[i], q = boxes[j];
          if (p.left < q.right && q.left < p.right && p.top < q.bottom && q.top < p.bottom) {
            problems.push(`${name}: '${p.value}' overlaps '${q.value}'`);
          }
        }
      }
      for (const side of [2, 3]) {
        const count = boxes.filter((b) => b.side === side).length;
        if (count < 2) problems.push(`${name}: ${count} labels on the ${side === 2 ? 'time' : 'value'} axis`);
      }
    }
    return problems;
  });
}

describe('the axes', () => {
  // Readings over wide ranges (battery 8.050 to 8.125 V, signal -58 to -120
  // dBm, forward power 0 to 300,000 mW), readings that do not move, and
  // spans of seconds, a pass, 90 days and a year.
  for (const range of ['pass', 'flat', 'seconds', '90days', 'year']) {
    test(`of ranges-${range}.html have whole labels that do not overlap, at 360, 800 and 1400 pixels`, async () => {
      const { page, seen } = await open(`ranges-${range}.html`);
      await ready(page);
      for (const width of [360, 800, 1400]) {
        await page.setViewportSize({ width, height: 900 });
        await settled(page);
        assert.deepEqual(await labelProblems(page), [], `at ${width} pixels`);
        // Nothing wider than the screen: no chart pushes its labels off it.
        const widest = await page.evaluate(() => Math.max(document.documentElement.scrollWidth,
          ...[...document.querySelectorAll('figure.chart, figure.timeline')].map((f) => f.getBoundingClientRect().right)));
        assert.ok(widest <= width, `the page is ${widest} pixels wide at ${width}`);
        if (range === 'pass') await page.screenshot({ path: path.join(dir, `ranges-${width}.png`) });
      }
      assertQuiet(seen);
      await page.close();
    });
  }
});

// Lost beacons and resets over the CSV, by the rules the page's note gives,
// worked out here on their own.
function countEvents(rows) {
  const beacons = rows.map((r, i) => ({
    i,
    t: r.rx_time_utc ? Date.parse(r.rx_time_utc) : r.obc_time_utc ? Date.parse(r.obc_time_utc) : NaN,
    sequence: r.sequence === '' ? null : Number(r.sequence),
    clock: r.obc_time_utc === '' ? null : Date.parse(r.obc_time_utc) / 1000,
  })).filter((b) => !Number.isNaN(b.t)).sort((a, b) => a.t - b.t || a.i - b.i);
  const found = { lost: 0, gaps: 0, resets: 0, list: [] };
  let previous = null, previousPass = 0, pass = 0, lastTime = null, between = 0, heard = new Set();
  for (const b of beacons) {
    if (lastTime !== null && b.t - lastTime > 10 * 60 * 1000) {
      pass++;
      heard = new Set();
      between = 0;
    }
    lastTime = b.t;
    if (b.sequence === null) { between++; continue; }
    const key = b.sequence + '/' + b.clock;
    if (heard.has(key)) continue;
    heard.add(key);
    if (previous) {
      const step = (b.sequence - previous.sequence + 65536) % 65536;
      const samePass = pass === previousPass;
      let reset;
      if (b.clock !== null && previous.clock !== null) {
        const seconds = b.clock - previous.clock;
        reset = seconds < 0 || (seconds + 1 < 65535 && step > seconds + 1);
      } else {
        reset = samePass && step > 32768;
      }
      if (reset) {
        found.resets++;
        found.list.push([listedTime(rows[b.i]), 'reset']);
      } else if (samePass && step > 1 + between) {
        found.lost += step - 1 - between;
        found.gaps++;
        found.list.push([listedTime(rows[b.i]), `${step - 1 - between} lost`]);
      }
    }
    previous = b;
    previousPass = pass;
    between = 0;
  }
  return found;
}

describe('lost beacons and resets', () => {
  test('are counted in the heading, listed and marked as an independent count over the CSV finds them', async () => {
    const { page, seen } = await open('events.html');
    await ready(page);
    const expected = countEvents(readCsv('events.csv'));
    // What the captures were made with: 2 and 1 lost in the first pass, 1 in
    // the second, the count and then the clock going back.
    assert.deepEqual([expected.lost, expected.gaps, expected.resets], [4, 3, 2]);
    assert.equal(await page.textContent('.summary .lost'), `${expected.lost} beacons in ${expected.gaps} gaps`);
    assert.equal(await page.textContent('.summary .resets'), String(expected.resets));
    const listed = await allTableRows(page, 'events-table');
    assert.deepEqual(listed.map(([time, , what]) => [time, what.startsWith('reset') ? 'reset' : what.replace(/ beacons? lost.*/, ' lost')]),
      expected.list);
    // Marked on the charts' time axis: under the first loss, the mark's colour.
    const pixel = await page.evaluate(() => {
      const chart = window.krvl2Report.charts.battery_v;
      const x = Math.round(chart.valToPos(chart.data[0][5], 'x', true));
      return [...chart.ctx.getImageData(x, chart.bbox.top + chart.bbox.height - 3, 1, 1).data];
    });
    assert.ok(pixel[0] > 150 && pixel[0] > pixel[2] + 80, `no mark under the first loss: ${pixel}`);
    await page.screenshot({ path: path.join(dir, 'events.png') });
    assertQuiet(seen);
    await page.close();
  });
});

describe('limits', () => {
  test('are counted in the heading and listed beacon by beacon, as the CSV and the limits file give them', async () => {
    const { page, seen } = await open('limits.html');
    await ready(page);
    const limits = Object.fromEntries(fs.readFileSync(path.join(dir, 'captures', 'limits.txt'), 'utf8').split('\n')
      .map((line) => line.replace(/#.*/, '').trim().split(/\s+/)).filter((w) => w.length === 3)
      .map(([name, low, high]) => [name, [low, high]]));
    const rows = readCsv('limits.csv');
    const outside = [];
    let beacons = 0;
    const order = rows.map((r, i) => i).sort((a, b) => Date.parse(rows[a].rx_time_utc) - Date.parse(rows[b].rx_time_utc) || a - b);
    for (const i of order) {
      let any = false;
      for (const name of readings) {
        if (!limits[name] || rows[i][name] === '') continue;
        const value = Number(rows[i][name]);
        if (value < Number(limits[name][0]) || value > Number(limits[name][1])) {
          outside.push([listedTime(rows[i]), name, rows[i][name], `${limits[name][0]} to ${limits[name][1]}`]);
          any = true;
        }
      }
      if (any) beacons++;
    }
    assert.ok(beacons > 5, 'the limits leave beacons outside');
    assert.match(await page.textContent('.summary .outside'), new RegExp(`^${beacons} beacons:`));
    const listed = await allTableRows(page, 'limits-table');
    assert.deepEqual(listed.map(([time, , reading, value, range]) => [time, reading, value, range]), outside);
    await page.locator('figure[data-column="battery_v"]').screenshot({ path: path.join(dir, 'limits-chart.png') });
    await page.locator('#limits').screenshot({ path: path.join(dir, 'limits-list.png') });
    assertQuiet(seen);
    await page.close();
  });
});

describe('the heading', () => {
  test('of 400 captures stays under one screen, with every capture listed on request', async () => {
    for (const [width, height] of [[1280, 900], [360, 740]]) {
      const { page, seen } = await open('many.html', { width, height });
      await ready(page);
      const headingHeight = await page.$eval('header', (h) => h.getBoundingClientRect().height);
      assert.ok(headingHeight < height, `the heading is ${headingHeight} pixels high on a screen of ${height}`);
      const firstChart = await page.$eval('figure.chart', (f) => f.getBoundingClientRect().top);
      assert.ok(firstChart < height, `the first chart starts ${firstChart} pixels down`);
      await page.screenshot({ path: path.join(dir, `many-${width}.png`) });
      await page.click('details.sources summary');
      assert.equal(await page.$$eval('ul.sources li', (items) => items.filter((li) => li.offsetParent !== null).length), 400);
      assertQuiet(seen);
      await page.close();
    }
  });
});

describe('the report of an archive', () => {
  test('tells which stations heard each beacon, and how many each heard a day', async () => {
    const { page, seen } = await open('archive.html');
    await ready(page);
    // Each beacon's receptions, counted over the three captures' own CSVs.
    const heard = new Map();
    const stations = ['pass', 'second-station', 'network-export'];
    for (const station of stations) {
      for (const row of readCsv(`station-${station}.csv`)) heard.set(row.hex, (heard.get(row.hex) || 0) + 1);
    }
    const beacons = readCsv('archive.csv');
    const shown = await page.evaluate(() => {
      const { receptions } = window.krvl2Report.stations;
      return [...receptions.data[1]];
    });
    assert.deepEqual(shown, beacons.map((row) => heard.get(row.hex)));
    const items = await page.$$eval('ul.sources li', (lis) => lis.map((li) => li.textContent));
    assert.deepEqual(items, stations.map((station) => {
      const file = `station-${station}.csv`;
      const own = readCsv(file);
      const first = beacons.filter((row) => row.capture.includes(station)).length;
      return `${own[0].capture}: heard ${own.length}, first ${first}`;
    }));
    const perDay = await page.evaluate(() => [...window.krvl2Report.stations.days.data[1]]);
    assert.deepEqual(perDay, [[...heard.values()].reduce((a, b) => a + b, 0)]);
    await page.locator('#stations').screenshot({ path: path.join(dir, 'archive-stations.png') });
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
