// SPDX-License-Identifier: GPL-3.0-or-later
// Opens a report in Debian's chromium RUNS times and prints the median time
// from the start of navigation until the page says its charts are drawn (and
// the frame after that is painted), and the same for the file with its script
// off. Run through report_open.sh.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [file, runsText] = process.argv.slice(2);
const runs = Number(runsText || 5);
const require = createRequire(path.resolve(process.env.DRIVER_DIR, 'package.json'));
const { chromium } = require('playwright-core');

const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-first-run', '--disable-dev-shm-usage'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

async function measure(javaScriptEnabled) {
  const times = [];
  for (let run = 0; run < runs; run++) {
    // A new browser each time: nothing of an earlier opening is cached.
    const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'krvl2-bench-'));
    const context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: '/usr/bin/chromium', headless: true, args, offline: true,
      viewport: { width: 1280, height: 900 }, javaScriptEnabled,
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    const start = Date.now();
    await page.goto(pathToFileURL(file).href, { waitUntil: 'load', timeout: 120000 });
    if (javaScriptEnabled) {
      await page.waitForFunction(() => document.documentElement.dataset.report === 'ready', null, { timeout: 120000 });
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const points = await page.evaluate(() => window.krvl2Report.charts.battery_v.data[0].length);
      if (points === 0 || errors.length > 0) throw new Error('the report did not draw: ' + errors.join('; '));
    }
    times.push(Date.now() - start);
    await context.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
  }
  return times;
}

const withScript = await measure(true);
const withoutScript = await measure(false);
console.log(`opened with its charts drawn: median ${median(withScript)} ms (runs: ${withScript.join(', ')})`);
console.log(`opened with its script off:   median ${median(withoutScript)} ms (runs: ${withoutScript.join(', ')})`);
console.log(`ratio: ${(median(withScript) / median(withoutScript)).toFixed(2)}`);
