// SPDX-License-Identifier: GPL-3.0-or-later
// Opens a report in Debian's chromium RUNS times, each in a new browser, and
// prints the median time from the start of navigation until the page says
// its charts are drawn (and the frame after that is painted), with the
// browser's memory then; and the median time of the same file with its
// script off. Run through report_open.sh.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [file, runsText] = process.argv.slice(2);
const runs = Number(runsText || 3);
const require = createRequire(path.resolve(process.env.DRIVER_DIR, 'package.json'));
const { chromium } = require('playwright-core');

const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-first-run', '--disable-dev-shm-usage'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

// The memory the browser holds for itself, in MB: the private memory of all
// its processes (what they share with others, such as the program's own
// pages, left out).
async function browserMemory(browser) {
  const cdp = await browser.newBrowserCDPSession();
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  let kilobytes = 0;
  for (const process of processInfo) {
    try {
      const rollup = fs.readFileSync(`/proc/${process.id}/smaps_rollup`, 'utf8');
      for (const kind of ['Private_Clean', 'Private_Dirty']) {
        kilobytes += Number(new RegExp(kind + ':\\s+(\\d+) kB').exec(rollup)[1]);
      }
    } catch {
      // a process that ended meanwhile
    }
  }
  return kilobytes / 1024;
}

async function measure(javaScriptEnabled) {
  const times = [], memory = [], heap = [];
  for (let run = 0; run < runs; run++) {
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, javaScriptEnabled, offline: true });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    const start = Date.now();
    await page.goto(pathToFileURL(file).href, { waitUntil: 'load', timeout: 300000 });
    if (javaScriptEnabled) {
      await page.waitForFunction(() => document.documentElement.dataset.report === 'ready', null, { timeout: 300000 });
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      times.push(Date.now() - start);
      const drawn = await page.evaluate(() => Object.values(window.krvl2Report.charts).every((c) => c.data[0].length > 0));
      if (!drawn || errors.length > 0) throw new Error('the report did not draw: ' + errors.join('; '));
      const cdp = await context.newCDPSession(page);
      heap.push((await cdp.send('Runtime.getHeapUsage')).usedSize / 1048576);
      memory.push(await browserMemory(browser));
    } else {
      times.push(Date.now() - start);
    }
    await browser.close();
  }
  return { times, memory, heap };
}

const withScript = await measure(true);
const withoutScript = await measure(false);
console.log(`  opened with every chart drawn: median ${median(withScript.times)} ms (runs: ${withScript.times.join(', ')})`);
console.log(`  browser memory then: ${median(withScript.memory).toFixed(0)} MB private to its processes, of which the page's JavaScript heap ${median(withScript.heap).toFixed(0)} MB`);
console.log(`  opened with its script off:    median ${median(withoutScript.times)} ms (runs: ${withoutScript.times.join(', ')})`);
