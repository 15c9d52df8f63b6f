// SPDX-License-Identifier: GPL-3.0-or-later
// The report page's script: draws the charts and lays out the tables from
// the page's data.
//
// The data hold every value of the CSV as its text: each part of a frame is
// a code into a list of the distinct texts that part took (the report's
// page_data.h says how). Nothing here works on the readings: a chart gets
// the number its value's text reads as, the tables and the saved CSV get the
// texts themselves, and the frame's hex is its parts joined. Only times are
// numbers, from which the CSV's ISO 8601 texts are written. What the report
// counts (lost beacons, resets, limits, extremes) was counted by krvl2-dump
// and stands in the page; here it is only marked on the charts.
(function () {
  'use strict';

  const CHART_HEIGHT = 190;
  const TIMELINE_ROW_HEIGHT = 26;
  const CHANGES_LISTED = 500;
  const ROW_HEIGHT = 20;  // a table row, as the stylesheet sets it
  const BAND_HEIGHT = 5;  // the mode band at the top of every chart
  const S = 1e3, M = 60 * S, H = 60 * M, D = 24 * H;

  const root = document.documentElement;
  const data = JSON.parse(document.getElementById('krvl2-data').textContent);
  const N = data.count;
  const PASS_GAP_MS = data.passGapMs;

  // --- the data ----------------------------------------------------------------

  const digit = new Int16Array(128).fill(-1);
  for (let i = 0; i < data.alphabet.length; i++) digit[data.alphabet.charCodeAt(i)] = i;
  const BASE = data.alphabet.length;

  // A coded column: its entries, the code of a row, and all codes at once.
  function coded(column) {
    const width = column.width;
    const text = column.codes;
    let all = null;
    return {
      entries: column.entries,
      code(row) {
        if (width === 0) return 0;
        let value = 0;
        for (let k = row * width, end = k + width; k < end; k++) value = value * BASE + digit[text.charCodeAt(k)];
        return value;
      },
      codes() {
        if (all) return all;
        all = column.entries.length <= 65536 ? new Uint16Array(N) : new Int32Array(N);
        if (width === 1) {
          for (let r = 0; r < N; r++) all[r] = digit[text.charCodeAt(r)];
        } else if (width > 1) {
          for (let r = 0; r < N; r++) all[r] = this.code(r);
        }
        return all;
      },
    };
  }

  // Steps from the value before back to values; null stays a missing value (NaN).
  function unfold(steps, scale) {
    const values = new Float64Array(N);
    let last = 0;
    for (let r = 0; r < N; r++) {
      const step = steps[r];
      if (step === null) {
        values[r] = NaN;
      } else {
        last += step;
        values[r] = last * scale;
      }
    }
    return values;
  }

  const captureColumn = coded(data.capture);
  const frameNumbers = unfold(data.frame, 1);
  const receivedMs = unfold(data.rx, 1);
  const onBoardSeconds = unfold(data.obc, 1);
  data.frame = data.rx = data.obc = null;

  const fields = data.fields;
  const parts = data.parts.map((part) => ({ field: part.field, clock: part.clock, column: coded(part.column) }));
  const partOfField = {};
  parts.forEach((part) => { if (part.field >= 0) partOfField[part.field] = part; });
  const fieldIndex = {};
  fields.forEach((field, f) => { fieldIndex[field.name] = f; });

  // The CSV's texts that the data could not give otherwise, by row and column.
  const exceptions = new Map();
  for (const [row, column, text] of data.exceptions) exceptions.set(row * 64 + column, text);

  // --- times -------------------------------------------------------------------

  function isoMillis(ms) { return new Date(ms).toISOString(); }
  function isoSeconds(seconds) { return new Date(seconds * 1000).toISOString().slice(0, 19) + 'Z'; }
  function readableTime(ms, withMillis) {
    const iso = isoMillis(ms);
    return iso.slice(0, 10) + ' ' + iso.slice(11, withMillis ? 23 : 19);
  }

  // The beacons that have a time, in time order; beacons of the same moment
  // keep their order in the captures. (The loops over every beacon stand in
  // functions of their own, which the browser compiles; the page's top level
  // it only interprets.)
  function timesOf() {
    const times = new Float64Array(N);
    for (let r = 0; r < N; r++) {
      times[r] = receivedMs[r] === receivedMs[r] ? receivedMs[r] : onBoardSeconds[r] * 1000;
    }
    return times;
  }
  function timeOrder(times) {
    let count = 0;
    for (let r = 0; r < N; r++) if (times[r] === times[r]) count++;
    const list = new Int32Array(count);
    let k = 0;
    let sorted = true;
    let last = -Infinity;
    for (let r = 0; r < N; r++) {
      if (times[r] !== times[r]) continue;
      if (times[r] < last) sorted = false;
      last = times[r];
      list[k++] = r;
    }
    if (!sorted) list.sort((a, b) => times[a] - times[b] || a - b);
    return list;
  }
  const timeOf = timesOf();
  const order = timeOrder(timeOf);
  const drawnCount = order.length;
  const xs = new Float64Array(drawnCount);
  // Where a row stands in the time order; after index i, whether the next
  // beacon is of another pass.
  const placeOf = new Int32Array(N).fill(-1);
  const gapFollows = new Uint8Array(drawnCount);
  (function place() {
    for (let i = 0; i < drawnCount; i++) {
      xs[i] = timeOf[order[i]];
      placeOf[order[i]] = i;
    }
    for (let i = 0; i + 1 < drawnCount; i++) {
      if (xs[i + 1] - xs[i] > PASS_GAP_MS) gapFollows[i] = 1;
    }
  })();

  // The first of a list of time-order indices whose beacon is not before `time`.
  function firstInView(indices, time) {
    let lo = 0, hi = indices.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (xs[indices[mid]] < time) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  function firstAtOrAfter(list, value) {
    let lo = 0, hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid] < value) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  // --- the CSV's texts ---------------------------------------------------------

  const sources = data.sources;
  const csvColumns = ['capture', 'frame', 'rx_time_utc'].concat(fields.map((f) => f.name), ['hex']);
  const HEX_COLUMN = csvColumns.length - 1;

  function sourceOf(row) { return captureColumn.entries[captureColumn.code(row)]; }

  function fieldText(row, f) {
    const exception = exceptions.get(row * 64 + 3 + f);
    if (exception !== undefined) return exception;
    if (fields[f].role === 'time') return onBoardSeconds[row] === onBoardSeconds[row] ? isoSeconds(onBoardSeconds[row]) : '';
    const entry = partOfField[f].column.entries[partOfField[f].column.code(row)];
    return entry[1] === null ? '' : entry[1];
  }

  function clockBytes(seconds) {
    const hex = (seconds >>> 0).toString(16).toUpperCase().padStart(8, '0');
    return hex.slice(0, 2) + ' ' + hex.slice(2, 4) + ' ' + hex.slice(4, 6) + ' ' + hex.slice(6, 8);
  }

  function hexText(row) {
    let text = '';
    for (const part of parts) {
      const entry = part.column.entries[part.column.code(row)];
      const segment = part.clock && entry === null ? clockBytes(onBoardSeconds[row])
        : typeof entry === 'string' ? entry : entry[0];
      if (segment === '') continue;
      text += text === '' ? segment : ' ' + segment;
    }
    return text;
  }

  function cellText(row, column) {
    switch (column) {
      case 0: return sources[sourceOf(row)];
      case 1: return String(frameNumbers[row]);
      case 2: {
        const exception = exceptions.get(row * 64 + 2);
        if (exception !== undefined) return exception;
        return receivedMs[row] === receivedMs[row] ? isoMillis(receivedMs[row]) : '';
      }
      case HEX_COLUMN: return hexText(row);
      default: return fieldText(row, column - 3);
    }
  }

  function csvField(text) {
    return /[",\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
  }

  // The CSV's rows, made quickly: each entry's CSV text and each part's bytes
  // looked up once, the cells of a row with an exception made one by one.
  function csvWriter() {
    const exceptionRows = new Set();
    for (const [row] of data.exceptions) exceptionRows.add(row);
    const sourceTexts = captureColumn.entries.map((s) => csvField(sources[s]) + ',');
    const sourceCodes = captureColumn.codes();
    const fieldTexts = fields.map((field, f) => (field.role === 'time' ? null
      : partOfField[f].column.entries.map((e) => ',' + csvField(e[1] === null ? '' : e[1]))));
    const fieldCodes = fields.map((field, f) => (field.role === 'time' ? null : partOfField[f].column.codes()));
    const segments = parts.map((part) => part.column.entries.map((e) => (e === null ? null : typeof e === 'string' ? e : e[0])));
    const partCodes = parts.map((part) => part.column.codes());
    return (row) => {
      if (exceptionRows.has(row)) {
        let line = '';
        for (let c = 0; c < csvColumns.length; c++) line += (c > 0 ? ',' : '') + csvField(cellText(row, c));
        return line + '\r\n';
      }
      let line = sourceTexts[sourceCodes[row]] + frameNumbers[row] + ',' +
        (receivedMs[row] === receivedMs[row] ? isoMillis(receivedMs[row]) : '');
      for (let f = 0; f < fields.length; f++) {
        if (fieldTexts[f] === null) {
          line += ',' + (onBoardSeconds[row] === onBoardSeconds[row] ? isoSeconds(onBoardSeconds[row]) : '');
        } else {
          line += fieldTexts[f][fieldCodes[f][row]];
        }
      }
      let hex = '';
      for (let p = 0; p < parts.length; p++) {
        let segment = segments[p][partCodes[p][row]];
        if (segment === null) segment = clockBytes(onBoardSeconds[row]);
        if (segment !== '') hex += hex === '' ? segment : ' ' + segment;
      }
      return line + ',' + hex + '\r\n';
    };
  }

  // --- colours -----------------------------------------------------------------

  const palette = {};
  function readPalette() {
    const style = getComputedStyle(root);
    for (const name of ['fg', 'muted', 'grid', 'axis', 'line', 'cursor', 'panel', 'mode-safe', 'mode-nominal',
      'mode-other', 'nominal-shade', 'lost', 'reset', 'limits', 'outside']) {
      palette[name] = style.getPropertyValue('--' + name).trim();
    }
    palette.segmentLightness = style.getPropertyValue('--segment-lightness').trim();
    palette.segmentSaturation = style.getPropertyValue('--segment-saturation').trim();
  }
  readPalette();

  function hueColour(code, alpha) {
    const hue = (code * 137.508 + 200) % 360;
    return 'hsla(' + hue.toFixed(1) + ', ' + palette.segmentSaturation + ', ' + palette.segmentLightness + ', ' +
      (alpha === undefined ? 1 : alpha) + ')';
  }

  // --- what a beacon is --------------------------------------------------------

  const several = sources.length > 1;
  function shortName(name) {
    const slash = name.lastIndexOf('/');
    return slash >= 0 && slash + 1 < name.length ? name.slice(slash + 1) : name;
  }

  // Its time as the captures give it, and which frame it is.
  function beaconTime(row) {
    return receivedMs[row] === receivedMs[row] ? readableTime(receivedMs[row], true) + ' UTC'
      : onBoardSeconds[row] === onBoardSeconds[row] ? readableTime(onBoardSeconds[row] * 1000, false) + ' UTC on board'
        : 'no time';
  }
  function beaconName(row) {
    return 'frame ' + frameNumbers[row] + (several ? ' of ' + shortName(sources[sourceOf(row)]) : '');
  }
  function beaconLabel(row) { return beaconTime(row) + ' \u00b7 ' + beaconName(row); }

  // Runs of beacons, in time order, with the same value of a list of codes
  // and not broken by a pass: their first and last indices and their code.
  function runsOf(codes) {
    const first = [], last = [], code = [];
    for (let i = 0; i < drawnCount;) {
      let j = i;
      const c = codes[i];
      while (j + 1 < drawnCount && !gapFollows[j] && codes[j + 1] === c) j++;
      first.push(i);
      last.push(j);
      code.push(c);
      i = j + 1;
    }
    const starts = Float64Array.from(first, (i) => xs[i]);
    return { first: Int32Array.from(first), last: Int32Array.from(last), code: Int32Array.from(code), starts };
  }

  // A part's codes in time order, or the entry's kind where `kindOf` maps them.
  function inTimeOrder(part, kindOf) {
    const codes = part.column.codes();
    const kinds = kindOf ? Int32Array.from(part.column.entries, kindOf) : null;
    const list = new Int32Array(drawnCount);
    for (let i = 0; i < drawnCount; i++) list[i] = kinds ? kinds[codes[order[i]]] : codes[order[i]];
    return list;
  }

  // The mode of each beacon in time order: 0 safe, 1 nominal, 2 another, 3 not known.
  const modeField = fields.findIndex((f) => f.role === 'mode');
  const modes = inTimeOrder(partOfField[modeField],
    (e) => (e[1] === 'safe' ? 0 : e[1] === 'nominal' ? 1 : e[1] === null ? 3 : 2));
  const modeRuns = runsOf(modes);

  // Lost beacons and resets, at the beacon after them, in time order.
  const events = data.events.map(([row, before, kind, lost, clockBack, sequenceBack]) => (
    { row, before, reset: kind === 1, lost, clockBack: clockBack === 1, sequenceBack: sequenceBack === 1,
      time: timeOf[row] }));
  const eventTimes = Float64Array.from(events, (e) => e.time);

  // --- axes --------------------------------------------------------------------

  const AXIS_FONT = '12px system-ui, "DejaVu Sans", "Liberation Sans", sans-serif';
  const measureContext = document.createElement('canvas').getContext('2d');
  measureContext.font = AXIS_FONT;
  const textWidth = (text) => measureContext.measureText(text).width;
  const widestOf = (texts) => texts.reduce((w, t) => Math.max(w, textWidth(t)), 0);

  const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  // The steps a time axis may take, in milliseconds: those the charting
  // library lays ticks out for, each a divisor of a day or a calendar month
  // or year (which 30 and 365 days stand for).
  const MONTH = 30 * D, YEAR = 365 * D;
  const timeIncrs = [1, 2, 5, 10, 20, 25, 50, 100, 200, 250, 500,
    S, 2 * S, 5 * S, 10 * S, 15 * S, 20 * S, 30 * S, M, 2 * M, 5 * M, 10 * M, 15 * M, 20 * M, 30 * M,
    H, 2 * H, 3 * H, 4 * H, 6 * H, 8 * H, 12 * H, D, 2 * D, 3 * D, 4 * D, 5 * D, 6 * D, 7 * D, 8 * D, 9 * D, 10 * D,
    15 * D, MONTH, 2 * MONTH, 3 * MONTH, 4 * MONTH, 6 * MONTH, YEAR, 2 * YEAR, 5 * YEAR, 10 * YEAR, 25 * YEAR,
    50 * YEAR, 100 * YEAR];
  // The widest line a label of each step's form can have: two labels of a step
  // stand at least that far apart, and a little more.
  const widest = {
    clock: widestOf(['00:00', '22:22', '00:00:00.000']),
    minutes: widestOf(['00:00', '23:59', '88:88']),
    seconds: widestOf(['00:00:00', '88:88:88']),
    millis: widestOf(['00:00:00.000', '88:88:88.888']),
    date: widestOf(['0000-00-00', '8888-88-88']),
    day: widestOf(months.map((m) => m + ' 28')),
    month: widestOf(months),
    year: widestOf(['0000', '8888']),
  };
  const LABEL_GAP = 12;
  // The room between two ticks that their labels need: two time-of-day
  // labels side by side, or one with the date below it (timeLabels sees to
  // it that two dates never stand side by side).
  function labelRoom(incr) {
    if (incr >= YEAR) return widest.year;
    if (incr >= MONTH) return Math.max(widest.month, widest.year);
    if (incr >= D) return Math.max(widest.day, widest.year);
    const main = incr >= M ? widest.minutes : incr >= S ? widest.seconds : widest.millis;
    return Math.max(main, (main + widest.date) / 2);
  }
  function timeAxisIncrs(u, axisIdx, min, max, dim) {
    const span = max - min;
    const fit = timeIncrs.filter((incr) => dim * incr / span >= labelRoom(incr) + LABEL_GAP);
    return fit.length > 0 ? fit : [timeIncrs[timeIncrs.length - 1]];
  }

  // The widest line of the time axis's labels, for the room at its ends.
  function widestTimeLabel(u) {
    const values = u.axes[0]._values || [];
    let w = 0;
    for (const value of values) {
      if (value === null || value === undefined) continue;
      for (const line of String(value).split('\n')) w = Math.max(w, textWidth(line));
    }
    return w;
  }
  // A label centred on a tick at either end of the time axis stays whole:
  // room on the left beyond the value axis, and on the right.
  function padLeft(u) {
    const axis = u.axes[1];
    const valueAxis = axis && axis.show !== false ? axis._size || 0 : 0;
    return Math.max(4, Math.ceil(widestTimeLabel(u) / 2 + 2 - valueAxis));
  }
  function padRight(u) { return Math.ceil(widestTimeLabel(u) / 2 + 4); }

  // Values on the value axis with as many decimals as its step has.
  function decimalsOf(incr) {
    const text = String(incr);
    const exponent = text.indexOf('e-');
    if (exponent >= 0) return Number(text.slice(exponent + 2)) + (text.indexOf('.') >= 0 ? exponent - text.indexOf('.') - 1 : 0);
    const point = text.indexOf('.');
    return point < 0 ? 0 : text.length - point - 1;
  }
  function valueLabels(u, splits, axisIdx, space, incr) {
    const decimals = Math.min(20, decimalsOf(incr));
    return splits.map((v) => {
      if (v === null || v === undefined) return null;
      const text = v.toFixed(decimals);
      return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text;
    });
  }
  // Room for the widest label of the value axis, so that none is cut at the
  // chart's edge; it only grows while a chart's size settles.
  function valueAxisSize(u, values, axisIdx, cycle) {
    const axis = u.axes[axisIdx];
    let width = 0;
    for (const value of values || []) {
      if (value !== null && value !== undefined) width = Math.max(width, textWidth(String(value)));
    }
    const size = Math.ceil(axis.ticks.size + axis.gap + width + 6);
    const grown = cycle > 1 && axis._grown ? Math.max(axis._grown, size) : size;
    axis._grown = grown;
    return grown;
  }

  // The labels of the time axis, in UTC: the time of day (or the day, the
  // month, the year, as the step is long), and below it the date whenever it
  // changes, the first label included.
  const pad2 = (n) => String(n).padStart(2, '0');
  function timeLabels(u, splits, axisIdx, space, incr) {
    let previous = null;
    const below = splits.map(() => false);
    const labels = splits.map((split, k) => {
      if (split === null || split === undefined) return null;
      const d = new Date(split);
      const year = d.getUTCFullYear();
      const date = year + '-' + pad2(d.getUTCMonth() + 1) + '-' + pad2(d.getUTCDate());
      let label, under, key;
      if (incr >= YEAR) {
        label = String(year);
      } else if (incr >= D) {
        label = months[d.getUTCMonth()] + (incr >= MONTH ? '' : ' ' + d.getUTCDate());
        under = String(year);
        key = year;
      } else {
        label = pad2(d.getUTCHours()) + ':' + pad2(d.getUTCMinutes());
        if (incr < M) label += ':' + pad2(d.getUTCSeconds());
        if (incr < S) label += '.' + String(d.getUTCMilliseconds()).padStart(3, '0');
        under = date;
        key = date;
      }
      if (under !== undefined && key !== previous) {
        label += '\n' + under;
        below[k] = true;
      }
      previous = key;
      return label;
    });
    // The first label names its date, unless the next one, close by, names
    // the next date: two dates side by side would not fit.
    const shown = labels.map((l, k) => (l === null ? -1 : k)).filter((k) => k >= 0);
    if (shown.length > 1 && below[shown[0]] && below[shown[1]] && incr < D) {
      const apart = u.valToPos(splits[shown[1]], 'x') - u.valToPos(splits[shown[0]], 'x');
      if (apart < widest.date + LABEL_GAP) labels[shown[0]] = labels[shown[0]].split('\n')[0];
    }
    return labels;
  }

  // A label that would reach past either end of the chart is left out; the
  // room at the ends (padLeft, padRight) makes that rare.
  function labelsInside(u, splits, axisIdx, space, incr) {
    const half = (labelRoom(incr) + 2) / 2;
    const left = u.bbox.left / devicePixelRatio;
    return splits.map((split) => {
      const x = left + u.valToPos(split, 'x');
      return x - half < 0 || x + half > u.width ? null : split;
    });
  }

  function timeAxis() {
    return {
      values: timeLabels,
      incrs: timeAxisIncrs,
      filter: labelsInside,
      space: 1,
      font: AXIS_FONT,
      stroke: () => palette.axis,
      grid: { stroke: () => palette.grid, width: 1 },
      ticks: { stroke: () => palette.grid, width: 1, size: 6 },
      // The ticks, the gap and two lines of labels.
      size: 50,
    };
  }
  function valueAxis(extra) {
    return Object.assign({
      font: AXIS_FONT,
      stroke: () => palette.axis,
      grid: { stroke: () => palette.grid, width: 1 },
      ticks: { stroke: () => palette.grid, width: 1, size: 6 },
      values: valueLabels,
      size: valueAxisSize,
      space: 28,
    }, extra || {});
  }

  // --- zoom, pan and the pointer, shared by every chart --------------------------

  const charts = [];
  let syncing = false;

  function fullSpan() {
    const first = xs[0];
    const last = xs[xs.length - 1];
    return first === last ? [first - M, last + M] : [first, last];
  }

  // All charts show the same stretch of time.
  function followScale(u, key) {
    if (key !== 'x' || syncing) return;
    syncing = true;
    const { min, max } = u.scales.x;
    for (const other of charts) {
      if (other !== u && (other.scales.x.min !== min || other.scales.x.max !== max)) {
        other.setScale('x', { min, max });
      }
    }
    syncing = false;
  }

  function setSpan(u, min, max) {
    const [first, last] = fullSpan();
    const width = Math.min(max - min, last - first);
    if (min < first) { min = first; max = first + width; }
    if (max > last) { max = last; min = last - width; }
    u.setScale('x', { min, max });
  }

  // Shift+drag pans; a plain drag selects a stretch to zoom into.
  function panOrSelect(u, target, handler) {
    return (e) => {
      if (e.button !== 0 || !e.shiftKey) return handler(e);
      const startX = e.clientX;
      const { min, max } = u.scales.x;
      const perPixel = (max - min) / u.over.clientWidth;
      let pending = null;
      const move = (m) => {
        const shift = (m.clientX - startX) * perPixel;
        if (pending === null) {
          pending = requestAnimationFrame(() => {
            pending = null;
            setSpan(u, min - shift, max - shift);
          });
        }
      };
      const up = () => {
        document.removeEventListener('mousemove', move);
        document.removeEventListener('mouseup', up);
      };
      document.addEventListener('mousemove', move);
      document.addEventListener('mouseup', up);
      return null;
    };
  }

  function wheelZoom(u) {
    u.over.addEventListener('wheel', (e) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      const { left } = u.over.getBoundingClientRect();
      const centre = u.posToVal(e.clientX - left, 'x');
      const { min, max } = u.scales.x;
      const factor = e.deltaY < 0 ? 0.75 : 1 / 0.75;
      const newWidth = Math.max(2 * S, (max - min) * factor);
      const share = (centre - min) / (max - min);
      setSpan(u, centre - share * newWidth, centre + (1 - share) * newWidth);
    }, { passive: false });
  }

  function commonOptions(width, height) {
    return {
      width,
      height,
      padding: [12, padRight, null, padLeft],
      ms: 1,
      tzDate: (ts) => uPlot.tzDate(new Date(ts), 'Etc/UTC'),
      cursor: {
        sync: { key: 'krvl2', setSeries: false },
        drag: { x: true, y: false, setScale: true },
        bind: { mousedown: panOrSelect },
        points: { size: 7, fill: () => palette.cursor, stroke: () => palette.cursor },
      },
      legend: { live: true },
      // A span asked for is shown; the whole span otherwise, and a minute
      // around a single moment.
      scales: { x: { time: true, range: (u, min, max) => (max > min ? [min, max] : fullSpan()) } },
      hooks: { setScale: [followScale], ready: [wheelZoom] },
    };
  }

  function visibleRange(u) {
    const { min, max } = u.scales.x;
    const i0 = Math.max(0, firstAtOrAfter(xs, min) - 1);
    const i1 = Math.min(xs.length - 1, firstAtOrAfter(xs, max));
    return [i0, i1];
  }

  // --- what every chart of time draws ---------------------------------------------

  // Canvas pixels of a chart's time and value axes, worked out once a drawing
  // rather than through the library for each of a million beacons.
  function xPixels(u) {
    const { min, max } = u.scales.x;
    const k = u.bbox.width / (max - min);
    const x0 = u.bbox.left - min * k;
    return (t) => x0 + t * k;
  }
  function yPixels(u) {
    const { min, max } = u.scales.y;
    const k = u.bbox.height / (max - min);
    const y0 = u.bbox.top + u.bbox.height + min * k;
    return (v) => y0 - v * k;
  }

  // Paints runs of beacons as bars along the time axis, one colour a code;
  // runs of one colour closer than a pixel are painted as one bar, and each
  // bar is handed to `label` when there is room for its text.
  function paintRuns(u, runs, y, h, colourOf, label) {
    const ctx = u.ctx;
    const { min, max } = u.scales.x;
    const px = xPixels(u);
    const minWidth = 2 * devicePixelRatio;
    let barStart = 0, barEnd = -Infinity, barCode = null, barFirst = 0;
    const flush = () => {
      if (barCode === null) return;
      const colour = colourOf(barCode);
      if (colour) {
        ctx.fillStyle = colour;
        ctx.fillRect(barStart, y, Math.max(minWidth, barEnd - barStart), h);
        if (label) label(barCode, barFirst, barStart, barEnd);
      }
    };
    for (let k = Math.max(0, firstAtOrAfter(runs.starts, min) - 1); k < runs.first.length; k++) {
      const i = runs.first[k], j = runs.last[k], code = runs.code[k];
      if (xs[i] > max) break;
      const next = j + 1 < drawnCount && !gapFollows[j] ? xs[j + 1] : xs[j];
      if (next < min) continue;
      const startX = px(xs[i]);
      const endX = next === xs[j] ? px(xs[j]) + minWidth : px(next);
      if (code === barCode && startX <= barEnd + 1) {
        if (endX > barEnd) barEnd = endX;
        continue;
      }
      flush();
      barCode = code;
      barStart = startX;
      barEnd = endX;
      barFirst = i;
    }
    flush();
  }

  // The mode band along the top, and nominal-mode stretches shaded through.
  function drawModes(u) {
    const ctx = u.ctx;
    const { left, top, width, height } = u.bbox;
    ctx.save();
    ctx.beginPath();
    ctx.rect(left, top, width, height);
    ctx.clip();
    paintRuns(u, modeRuns, top, height, (mode) => (mode === 1 ? palette['nominal-shade'] : null));
    const colours = [palette['mode-safe'], palette['mode-nominal'], palette['mode-other'], palette.grid];
    paintRuns(u, modeRuns, top, Math.round(BAND_HEIGHT * devicePixelRatio), (mode) => colours[mode]);
    ctx.restore();
  }

  // Lost beacons (an upward mark) and resets (a downward mark and a line)
  // along the time axis.
  function drawEvents(u) {
    if (events.length === 0) return;
    const ctx = u.ctx;
    const { left, top, width, height } = u.bbox;
    const { min, max } = u.scales.x;
    const size = 5 * devicePixelRatio;
    const bottom = top + height;
    ctx.save();
    let lastLost = -Infinity, lastReset = -Infinity;
    for (let k = firstAtOrAfter(eventTimes, min); k < events.length && eventTimes[k] <= max; k++) {
      const event = events[k];
      const x = Math.round(u.valToPos(event.time, 'x', true));
      if (x < left || x > left + width) continue;
      if (event.reset) {
        if (x - lastReset < 2) continue;
        lastReset = x;
        ctx.strokeStyle = palette.reset;
        ctx.lineWidth = devicePixelRatio;
        ctx.setLineDash([3 * devicePixelRatio, 3 * devicePixelRatio]);
        ctx.beginPath();
        ctx.moveTo(x + 0.5, top);
        ctx.lineTo(x + 0.5, bottom);
        ctx.stroke();
        ctx.setLineDash([]);
        ctx.fillStyle = palette.reset;
        ctx.beginPath();
        ctx.moveTo(x - size, bottom - 2 * size);
        ctx.lineTo(x + size, bottom - 2 * size);
        ctx.lineTo(x, bottom - size * 0.4);
        ctx.fill();
      } else {
        if (x - lastLost < 2) continue;
        lastLost = x;
        ctx.fillStyle = palette.lost;
        ctx.beginPath();
        ctx.moveTo(x - size, bottom);
        ctx.lineTo(x + size, bottom);
        ctx.lineTo(x, bottom - 1.6 * size);
        ctx.fill();
      }
    }
    ctx.restore();
  }

  function plotWidth(figure) {
    return Math.max(160, Math.floor(figure.querySelector('.plot').clientWidth));
  }

  // A line through the values, broken where a value is missing (NaN) and
  // between passes; where beacons share a pixel column, the column's lowest
  // and highest value. A break narrower than a few pixels is not drawn: where
  // many passes share a pixel it would cut away what is there.
  function linePath(u, seriesIdx, idx0, idx1) {
    const ys = u.data[seriesIdx];
    const px = xPixels(u);
    const py = yPixels(u);
    const stroke = new Path2D();
    const minBreak = 3 * devicePixelRatio;
    const dot = devicePixelRatio;
    let col = NaN, lo = 0, hi = 0, out = 0, open = false, broken = false, single = false, lastX = NaN;
    for (let i = idx0; i <= idx1; i++) {
      const v = ys[i];
      if (v !== v) {
        broken = true;
        continue;
      }
      const x = Math.round(px(xs[i]));
      const y = py(v);
      if (i > idx0 && gapFollows[i - 1]) broken = true;
      if (broken && open && x - lastX < minBreak) broken = false;
      lastX = x;
      if (broken) {
        if (lo !== hi) { stroke.lineTo(col, lo); stroke.lineTo(col, hi); stroke.lineTo(col, out); }
        if (single) stroke.rect(col - dot, out - dot, 2 * dot, 2 * dot);
        open = false;
        broken = false;
      }
      if (open && x === col) {
        if (y < lo) lo = y;
        if (y > hi) hi = y;
        out = y;
        single = false;
        continue;
      }
      if (open) {
        if (lo !== hi) { stroke.lineTo(col, lo); stroke.lineTo(col, hi); stroke.lineTo(col, out); }
        stroke.lineTo(x, y);
        single = false;
      } else {
        stroke.moveTo(x, y);
        single = true;
      }
      open = true;
      col = x;
      lo = hi = out = y;
    }
    if (open) {
      if (lo !== hi) { stroke.lineTo(col, lo); stroke.lineTo(col, hi); stroke.lineTo(col, out); }
      if (single) stroke.rect(col - dot, out - dot, 2 * dot, 2 * dot);
    }
    return { stroke, fill: null, clip: null, band: null, gaps: null, flags: 0 };
  }

  // The lowest and highest value from index i0 to i1.
  function extent(ys, i0, i1) {
    let lo = Infinity, hi = -Infinity;
    for (let i = i0; i <= i1; i++) {
      const y = ys[i];
      if (y < lo) lo = y;
      if (y > hi) hi = y;
    }
    return [lo, hi];
  }

  // The value axis spans the values in view (and the limits, when set).
  function valueRange(ys, limits) {
    return (u) => {
      // The beacons in view, as the charting library has just found them.
      const [i0, i1] = u.series[0].idxs;
      let [lo, hi] = extent(ys, i0, i1);
      if (limits) {
        lo = Math.min(lo, limits[0]);
        hi = Math.max(hi, limits[1]);
      }
      if (lo === Infinity) return [0, 1];
      if (lo === hi) {
        const pad = Math.abs(lo) * 0.01 || 1;
        lo -= pad;
        hi += pad;
      }
      return uPlot.rangeNum(lo, hi, 0.1, true);
    };
  }

  // --- the readings -----------------------------------------------------------

  const readingCharts = {};
  const limits = data.limits || null;
  const limitCodes = limits ? coded(limits.column) : null;

  function drawReading(figure) {
    const name = figure.dataset.column;
    const unit = figure.dataset.unit;
    const f = fieldIndex[name];
    const part = partOfField[f];
    const entries = part.column.entries;
    const numbers = Float64Array.from(entries, (e) => (e[1] === null ? NaN : parseFloat(e[1])));
    const codes = part.column.codes();
    const ys = new Float64Array(drawnCount);
    let any = false;
    const outOfRange = [];
    for (let i = 0; i < drawnCount; i++) {
      const code = codes[order[i]];
      ys[i] = numbers[code];
      if (ys[i] === ys[i]) any = true;
      else if (entries[code][2] === 1) outOfRange.push(i);
    }
    const plot = figure.querySelector('.plot');
    if (!any) {
      const note = document.createElement('p');
      note.className = 'novalue';
      note.textContent = 'No beacon has a value of this reading.';
      plot.replaceWith(note);
      return;
    }
    // The limits and the beacons beyond them.
    let band = null;
    const outside = [];
    if (limits) {
      const r = limits.readings.indexOf(name);
      if (r >= 0 && limits.ranges[r]) {
        band = limits.ranges[r].map(parseFloat);
        const masks = limits.column.entries;
        for (let i = 0; i < drawnCount; i++) {
          if ((masks[limitCodes.code(order[i])] >> r) & 1) outside.push(i);
        }
      }
    }

    function drawLimits(u) {
      if (!band) return;
      const ctx = u.ctx;
      const { left, top, width, height } = u.bbox;
      const yHigh = Math.max(top, u.valToPos(band[1], 'y', true));
      const yLow = Math.min(top + height, u.valToPos(band[0], 'y', true));
      ctx.save();
      ctx.fillStyle = palette.limits;
      ctx.fillRect(left, yHigh, width, Math.max(1, yLow - yHigh));
      ctx.restore();
    }
    function drawMarks(u) {
      const ctx = u.ctx;
      const { left, top, width } = u.bbox;
      const { min, max } = u.scales.x;
      ctx.save();
      if (outside.length > 0) {
        ctx.fillStyle = palette.outside;
        const r = 2.5 * devicePixelRatio;
        let lastX = -Infinity, lastY = -Infinity;
        for (let k = firstInView(outside, min); k < outside.length && xs[outside[k]] <= max; k++) {
          const i = outside[k];
          const x = Math.round(u.valToPos(xs[i], 'x', true));
          const y = Math.round(u.valToPos(ys[i], 'y', true));
          if (x === lastX && Math.abs(y - lastY) < r) continue;
          lastX = x;
          lastY = y;
          ctx.beginPath();
          ctx.arc(x, y, r, 0, 2 * Math.PI);
          ctx.fill();
        }
      }
      if (outOfRange.length > 0) {
        ctx.strokeStyle = palette.outside;
        ctx.lineWidth = 1.5 * devicePixelRatio;
        const s = 3 * devicePixelRatio;
        const y = top + Math.round(BAND_HEIGHT * devicePixelRatio) + s + 2;
        let lastX = -Infinity;
        for (let k = firstInView(outOfRange, min); k < outOfRange.length && xs[outOfRange[k]] <= max; k++) {
          const x = Math.round(u.valToPos(xs[outOfRange[k]], 'x', true));
          if (x - lastX < 2 * s || x < left || x > left + width) continue;
          lastX = x;
          ctx.beginPath();
          ctx.moveTo(x - s, y - s);
          ctx.lineTo(x + s, y + s);
          ctx.moveTo(x + s, y - s);
          ctx.lineTo(x - s, y + s);
          ctx.stroke();
        }
      }
      ctx.restore();
    }

    const options = commonOptions(plotWidth(figure), CHART_HEIGHT);
    options.scales.y = { range: valueRange(ys, band) };
    options.axes = [timeAxis(), valueAxis()];
    options.series = [
      { label: 'Beacon', value: (u, v, si, idx) => (idx === null || idx === undefined ? '\u2013' : beaconLabel(order[idx])) },
      {
        label: 'Value',
        stroke: () => palette.line,
        width: 1.5,
        paths: linePath,
        // The value as the data hold it: the exact decimal of the captures.
        value: (u, v, si, idx) => {
          if (idx === null || idx === undefined) return '\u2013';
          const entry = entries[codes[order[idx]]];
          if (entry[1] !== null) return entry[1] + (unit ? ' ' + unit : '');
          return entry[2] === 1 ? 'outside the receiver\u2019s range' : modes[idx] === 1 ? 'nominal mode' : '\u2013';
        },
        points: { size: 4, fill: () => palette.line, stroke: () => palette.line },
      },
    ];
    options.hooks.drawClear = [drawModes, drawLimits];
    options.hooks.draw = [drawMarks, drawEvents];
    const chart = new uPlot(options, [xs, ys], plot);
    chart.root.dataset.column = name;
    charts.push(chart);
    readingCharts[name] = chart;
  }

  // --- the status words ---------------------------------------------------------

  let timeline = null;

  function drawTimeline(figure) {
    const words = figure.dataset.columns.split(' ');
    const titles = figure.dataset.titles.split('|');
    // Each word's codes in time order (-1: no value), its texts by code, and
    // its values numbered in order of appearance, for their colours.
    const texts = [], codes = [], colours = [], runs = [];
    for (const word of words) {
      const part = partOfField[fieldIndex[word]];
      const entryTexts = part.column.entries.map((e) => e[1]);
      const list = inTimeOrder(part);
      for (let i = 0; i < drawnCount; i++) if (entryTexts[list[i]] === null) list[i] = -1;
      const colourOf = new Int32Array(entryTexts.length).fill(-1);
      let seen = 0;
      for (let i = 0; i < drawnCount; i++) if (list[i] >= 0 && colourOf[list[i]] < 0) colourOf[list[i]] = seen++;
      texts.push(entryTexts);
      codes.push(list);
      colours.push(colourOf);
      runs.push(runsOf(list));
    }
    const rowsCount = words.length;

    function paint(u) {
      const ctx = u.ctx;
      const { left, top, width, height } = u.bbox;
      const rowHeight = height / rowsCount;
      const pad = Math.max(1, Math.round(rowHeight * 0.12));
      ctx.save();
      ctx.beginPath();
      ctx.rect(left, top, width, height);
      ctx.clip();
      ctx.font = Math.round(11 * devicePixelRatio) + 'px "DejaVu Sans Mono", "Liberation Mono", monospace';
      ctx.textBaseline = 'middle';
      ctx.textAlign = 'left';
      const room = ctx.measureText('0000').width + 8 * devicePixelRatio;
      for (let k = 0; k < rowsCount; k++) {
        const y = top + k * rowHeight + pad;
        const h = rowHeight - 2 * pad;
        const labels = [];
        paintRuns(u, runs[k], y, h, (code) => (code < 0 ? null : hueColour(colours[k][code])), (code, i, from, to) => {
          if (to - from > room) labels.push([texts[k][code], Math.max(from, left)]);
        });
        ctx.fillStyle = palette.fg;
        for (const [text, x] of labels) ctx.fillText(text, x + 4 * devicePixelRatio, y + h / 2);
      }
      ctx.restore();
    }

    const options = commonOptions(plotWidth(figure), rowsCount * TIMELINE_ROW_HEIGHT + 60);
    options.scales.y = { range: [0, rowsCount] };
    options.axes = [
      timeAxis(),
      valueAxis({
        grid: { show: false },
        ticks: { show: false, size: 0 },
        splits: () => words.map((w, k) => rowsCount - k - 0.5),
        values: () => titles,
      }),
    ];
    const valueAt = (k, idx) => (idx === null || idx === undefined || codes[k][idx] < 0 ? '\u2013' : texts[k][codes[k][idx]]);
    options.series = [
      { label: 'Beacon', value: (u, v, si, idx) => (idx === null || idx === undefined ? '\u2013' : beaconLabel(order[idx])) },
    ].concat(words.map((w, k) => ({
      label: titles[k],
      paths: () => null,
      points: { show: false },
      value: (u, v, si, idx) => valueAt(k, idx),
    })));
    options.cursor.points = { show: false };
    options.hooks.drawClear = [drawModes];
    options.hooks.draw = [paint, drawEvents];
    // The library needs a series a word; the painting above draws them.
    const empty = new Float64Array(drawnCount).fill(NaN);
    timeline = new uPlot(options, [xs].concat(words.map(() => empty)), figure.querySelector('.plot'));
    charts.push(timeline);
    listChanges(words, texts, codes);
  }

  // The beacons at which a status word took a new value, the first included.
  function listChanges(words, texts, codes) {
    const body = document.querySelector('#status-changes tbody');
    const previous = words.map(() => -1);
    let listed = 0;
    let more = 0;
    const fragment = document.createDocumentFragment();
    const changed = new Array(words.length);
    for (let i = 0; i < drawnCount; i++) {
      let any = false;
      for (let k = 0; k < words.length; k++) {
        const code = codes[k][i];
        changed[k] = code >= 0 && code !== previous[k];
        if (changed[k]) {
          any = true;
          previous[k] = code;
        }
      }
      if (!any) continue;
      if (listed === CHANGES_LISTED) { more++; continue; }
      listed++;
      const tr = document.createElement('tr');
      for (const text of [beaconTime(order[i]), beaconName(order[i])]) {
        const td = document.createElement('td');
        td.textContent = text;
        tr.appendChild(td);
      }
      words.forEach((w, k) => {
        const td = document.createElement('td');
        td.textContent = codes[k][i] < 0 ? '' : texts[k][codes[k][i]];
        if (changed[k]) td.className = 'changed';
        tr.appendChild(td);
      });
      fragment.appendChild(tr);
    }
    if (more > 0) {
      const tr = document.createElement('tr');
      tr.className = 'more';
      const td = document.createElement('td');
      td.colSpan = 2 + words.length;
      td.textContent = 'and ' + more + ' more changes, which the timeline shows';
      tr.appendChild(td);
      fragment.appendChild(tr);
    }
    body.appendChild(fragment);
  }

  // --- the stations of an archive ------------------------------------------------

  const stationCharts = {};

  function drawStations() {
    const stations = data.stations;
    const heard = coded(stations.heardBy);
    const heardCodes = heard.codes();
    const counts = Float64Array.from(heard.entries, (e) => e.length);
    const ys = new Float64Array(drawnCount);
    for (let i = 0; i < drawnCount; i++) ys[i] = counts[heardCodes[order[i]]];

    const receptions = document.getElementById('receptions-chart');
    const options = commonOptions(plotWidth(receptions), CHART_HEIGHT);
    options.scales.y = { range: (u) => [0, Math.max(1, ...counts) + 0.5] };
    options.axes = [timeAxis(), valueAxis({ incrs: [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000] })];
    options.series = [
      { label: 'Beacon', value: (u, v, si, idx) => (idx === null || idx === undefined ? '\u2013' : beaconLabel(order[idx])) },
      {
        label: 'Heard by',
        stroke: () => palette.line,
        width: 1.5,
        paths: linePath,
        points: { size: 4, fill: () => palette.line, stroke: () => palette.line },
        value: (u, v, si, idx) => {
          if (idx === null || idx === undefined) return '\u2013';
          const list = heard.entries[heardCodes[order[idx]]];
          return list.length + ': ' + list.map((s) => shortName(sources[s])).join(', ');
        },
      },
    ];
    options.hooks.drawClear = [drawModes];
    options.hooks.draw = [drawEvents];
    const chart = new uPlot(options, [xs, ys], receptions.querySelector('.plot'));
    charts.push(chart);
    stationCharts.receptions = chart;

    // Beacons heard per station per day: a bar a day, a part of it a station.
    const days = stations.days;
    const dayTimes = Float64Array.from(days, (d) => d[0] * D + D / 2);
    const totals = Float64Array.from(days, (d) => {
      let total = 0;
      for (let k = 1; k < d[1].length; k += 2) total += d[1][k];
      return total;
    });
    const perDay = document.getElementById('station-days');
    function paintBars(u) {
      const ctx = u.ctx;
      const { left, top, width, height } = u.bbox;
      const dayWidth = Math.abs(u.valToPos(D, 'x', true) - u.valToPos(0, 'x', true));
      const barWidth = Math.max(devicePixelRatio, Math.min(dayWidth * 0.8, 40 * devicePixelRatio));
      ctx.save();
      ctx.beginPath();
      ctx.rect(left, top, width, height);
      ctx.clip();
      for (let d = 0; d < days.length; d++) {
        const x = u.valToPos(dayTimes[d], 'x', true) - barWidth / 2;
        let base = 0;
        const list = days[d][1];
        for (let k = 0; k < list.length; k += 2) {
          const y0 = u.valToPos(base, 'y', true);
          const y1 = u.valToPos(base + list[k + 1], 'y', true);
          ctx.fillStyle = hueColour(list[k]);
          ctx.fillRect(x, y1, barWidth, Math.max(1, y0 - y1));
          base += list[k + 1];
        }
      }
      ctx.restore();
    }
    const dayOptions = commonOptions(plotWidth(perDay), CHART_HEIGHT);
    // Days are their own axis: they follow no zoom of the beacons' charts.
    dayOptions.cursor.sync = undefined;
    dayOptions.hooks.setScale = [];
    const firstDay = days.length > 0 ? dayTimes[0] - D : 0;
    const lastDay = days.length > 0 ? dayTimes[days.length - 1] + D : D;
    dayOptions.scales.x = { time: true, range: () => [firstDay, lastDay] };
    dayOptions.scales.y = { range: () => [0, Math.max(1, ...totals) * 1.1] };
    dayOptions.axes = [timeAxis(), valueAxis()];
    dayOptions.series = [
      { label: 'Day', value: (u, v, si, idx) => (idx === null || idx === undefined ? '\u2013' : readableTime(dayTimes[idx] - D / 2, false).slice(0, 10)) },
      {
        label: 'Beacons heard',
        paths: () => null,
        points: { show: false },
        value: (u, v, si, idx) => {
          if (idx === null || idx === undefined) return '\u2013';
          const list = days[idx][1];
          const parts = [];
          for (let k = 0; k < list.length; k += 2) parts.push(shortName(sources[list[k]]) + ' ' + list[k + 1]);
          return parts.join(', ');
        },
      },
    ];
    dayOptions.cursor.points = { show: false };
    dayOptions.cursor.drag = { x: false, y: false };
    dayOptions.hooks.draw = [paintBars];
    stationCharts.days = new uPlot(dayOptions, [dayTimes, totals], perDay.querySelector('.plot'));

    // Which colour is which station.
    const legend = document.createElement('ul');
    legend.className = 'station-legend';
    const shown = Math.min(sources.length, 12);
    for (let s = 0; s < shown; s++) {
      const li = document.createElement('li');
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.dataset.station = s;
      li.append(swatch, shortName(sources[s]));
      legend.appendChild(li);
    }
    if (sources.length > shown) {
      const li = document.createElement('li');
      li.textContent = 'and ' + (sources.length - shown) + ' more (the pointer names them)';
      legend.appendChild(li);
    }
    perDay.appendChild(legend);
    colourStations();
  }

  function colourStations() {
    document.querySelectorAll('.station-legend .swatch').forEach((swatch) => {
      swatch.style.background = hueColour(Number(swatch.dataset.station));
    });
  }

  // --- tables -----------------------------------------------------------------

  // A table that lays out only the rows in view, under a header that stays in
  // view, so that a hundred thousand rows or a million scroll at once.
  // `columns`: [{title, chars}]; `cell(row, column)` gives a cell's text.
  const MAX_SCROLL_HEIGHT = 8000000;
  function TableView(container, columns, rowCount, cell, rowsShown) {
    const scroller = document.createElement('div');
    scroller.className = 'scroller';
    scroller.tabIndex = 0;
    const table = document.createElement('table');
    const colgroup = document.createElement('colgroup');
    let totalChars = 0;
    for (const column of columns) {
      const col = document.createElement('col');
      col.style.width = 'calc(' + column.chars + 'ch + 16px)';
      totalChars += column.chars;
      colgroup.appendChild(col);
    }
    table.style.width = 'calc(' + totalChars + 'ch + ' + 16 * columns.length + 'px)';
    table.appendChild(colgroup);
    const thead = document.createElement('thead');
    const headRow = document.createElement('tr');
    for (const column of columns) {
      const th = document.createElement('th');
      th.textContent = column.title;
      if (column.tip) th.title = column.tip;
      headRow.appendChild(th);
    }
    thead.appendChild(headRow);
    table.appendChild(thead);
    const body = document.createElement('tbody');
    const top = document.createElement('tr');
    top.className = 'pad';
    const bottom = document.createElement('tr');
    bottom.className = 'pad';
    body.appendChild(top);
    body.appendChild(bottom);
    table.appendChild(body);
    scroller.appendChild(table);
    container.appendChild(scroller);

    const visibleRows = Math.min(rowCount, rowsShown || 24);
    scroller.style.height = (visibleRows + 1) * ROW_HEIGHT + 2 + 'px';
    const fullHeight = rowCount * ROW_HEIGHT;
    const height = Math.min(fullHeight, MAX_SCROLL_HEIGHT);
    const pool = [];
    let shownFirst = -1;

    function render() {
      const viewport = scroller.clientHeight - ROW_HEIGHT;
      const room = Math.ceil(viewport / ROW_HEIGHT) + 2;
      const scrollTop = scroller.scrollTop;
      let first, offset;
      if (fullHeight === height) {
        first = Math.floor(scrollTop / ROW_HEIGHT);
        offset = first * ROW_HEIGHT;
      } else {
        // More rows than a page can be high: the scroll bar stands for the
        // rows in proportion, and the rows in view start at its position.
        const scrollable = Math.max(1, height - viewport);
        first = Math.floor(Math.min(1, scrollTop / scrollable) * Math.max(0, rowCount - room + 2));
        offset = scrollTop;
      }
      first = Math.max(0, Math.min(first, rowCount - 1));
      const count = Math.min(room, rowCount - first);
      while (pool.length < count) {
        const tr = document.createElement('tr');
        for (let c = 0; c < columns.length; c++) tr.appendChild(document.createElement('td'));
        pool.push(tr);
      }
      if (first !== shownFirst || body.childNodes.length !== count + 2) {
        for (let k = 0; k < count; k++) {
          const tr = pool[k];
          const cells = tr.childNodes;
          for (let c = 0; c < columns.length; c++) {
            const text = cell(first + k, c);
            if (cells[c].textContent !== text) cells[c].textContent = text;
          }
          tr.dataset.row = first + k;
        }
        while (body.childNodes.length > count + 2) body.removeChild(body.childNodes[body.childNodes.length - 2]);
        for (let k = 0; k < count; k++) {
          if (body.childNodes[k + 1] !== pool[k]) body.insertBefore(pool[k], body.childNodes[k + 1] || bottom);
        }
        shownFirst = first;
      }
      top.style.height = offset + 'px';
      bottom.style.height = Math.max(0, height - offset - count * ROW_HEIGHT) + 'px';
    }
    let pending = null;
    scroller.addEventListener('scroll', () => {
      if (pending === null) pending = requestAnimationFrame(() => { pending = null; render(); });
    }, { passive: true });
    render();
    return { scroller, render, rowCount, cell };
  }

  function longestEntry(f) {
    const part = partOfField[f];
    let longest = 1;
    if (fields[f].role === 'time') return 20;
    for (const entry of part.column.entries) if (entry[1] !== null) longest = Math.max(longest, entry[1].length);
    return longest;
  }

  const tables = {};

  function beaconTable() {
    let hexChars = 0;
    for (const part of parts) {
      let longest = 0;
      for (const entry of part.column.entries) {
        const segment = entry === null ? '00 00 00 00' : typeof entry === 'string' ? entry : entry[0];
        longest = Math.max(longest, segment.length);
      }
      hexChars += longest + 1;
    }
    let rxChars = 24;
    for (const [, column, text] of data.exceptions) if (column === 2) rxChars = Math.max(rxChars, text.length);
    let longestSource = 7, largestFrame = 0;
    for (const source of sources) longestSource = Math.max(longestSource, source.length);
    for (let r = 0; r < N; r++) if (frameNumbers[r] > largestFrame) largestFrame = frameNumbers[r];
    const columns = csvColumns.map((name, c) => ({
      title: name,
      chars: c === 0 ? Math.min(60, longestSource)
        : c === 1 ? Math.max(5, String(largestFrame).length)
          : c === 2 ? rxChars
            : c === HEX_COLUMN ? Math.max(3, hexChars - 1)
              : Math.max(name.length, longestEntry(c - 3)),
    }));
    tables.beacons = TableView(document.getElementById('beacon-table'), columns, N, cellText, 24);

    // The CSV is made when first asked for, in steps, so that the page keeps
    // answering, and then saved; the file is kept for the next time.
    const link = document.getElementById('save-csv');
    const label = link.textContent;
    let making = false;
    link.addEventListener('click', (event) => {
      if (link.dataset.ready) return;
      event.preventDefault();
      if (making) return;
      making = true;
      const csvRow = csvWriter();
      // Each step's text turned into bytes at once: the texts of a million
      // rows kept as texts would keep the browser collecting garbage.
      const encoder = new TextEncoder();
      const pieces = [encoder.encode(csvColumns.join(',') + '\r\n')];
      let row = 0;
      const step = () => {
        const until = Math.min(N, row + 20000);
        let piece = '';
        for (; row < until; row++) piece += csvRow(row);
        pieces.push(encoder.encode(piece));
        if (row < N) {
          link.textContent = 'Making the CSV\u2026 ' + Math.floor(100 * row / N) + '%';
          setTimeout(step, 0);
          return;
        }
        link.href = URL.createObjectURL(new Blob(pieces, { type: 'text/csv' }));
        link.dataset.ready = 'yes';
        link.textContent = label;
        making = false;
        link.click();
      };
      step();
    });
  }

  function eventTable() {
    const container = document.getElementById('events-table');
    if (!container) return;
    const sequenceField = fields.findIndex((f) => f.role === 'sequence');
    const what = (event) => {
      const before = event.before, after = event.row;
      const sequence = 'sequence ' + fieldText(before, sequenceField) + ', then ' + fieldText(after, sequenceField);
      if (!event.reset) return event.lost + (event.lost === 1 ? ' beacon' : ' beacons') + ' lost: ' + sequence;
      const told = [];
      if (event.sequenceBack) told.push(sequence);
      if (event.clockBack) {
        told.push('on-board clock ' + readableTime(onBoardSeconds[before] * 1000, false) + ', then ' +
          readableTime(onBoardSeconds[after] * 1000, false));
      }
      return 'reset: ' + told.join('; ');
    };
    tables.events = TableView(container, [
      { title: 'Time (UTC)', chars: 27 }, { title: 'Beacon', chars: 28 }, { title: 'What', chars: 72 }],
    events.length, (r, c) => (c === 0 ? beaconTime(events[r].row).replace(/ UTC/, '') : c === 1 ? beaconName(events[r].row) : what(events[r])), 12);
  }

  function limitsTable() {
    const container = document.getElementById('limits-table');
    if (!container || !limits) return;
    const masks = limits.column.entries;
    // The beacons outside, in time order, and where each one's rows start.
    const listed = [];
    const starts = [0];
    for (let i = 0; i < drawnCount; i++) {
      const mask = masks[limitCodes.code(order[i])];
      if (mask === 0) continue;
      listed.push(order[i]);
      let bits = 0;
      for (let m = mask; m; m &= m - 1) bits++;
      starts.push(starts[starts.length - 1] + bits);
    }
    // Beacons without a time are listed after the others.
    for (let r = 0; r < N; r++) {
      if (placeOf[r] >= 0) continue;
      const mask = masks[limitCodes.code(r)];
      if (mask === 0) continue;
      listed.push(r);
      let bits = 0;
      for (let m = mask; m; m &= m - 1) bits++;
      starts.push(starts[starts.length - 1] + bits);
    }
    const rowCount = starts[starts.length - 1];
    const at = (r) => {
      let lo = 0, hi = listed.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (starts[mid] <= r) lo = mid; else hi = mid - 1;
      }
      const row = listed[lo];
      let skip = r - starts[lo];
      const mask = masks[limitCodes.code(row)];
      for (let b = 0; b < limits.readings.length; b++) {
        if (!((mask >> b) & 1)) continue;
        if (skip-- === 0) return [row, b];
      }
      return [row, 0];
    };
    tables.limits = TableView(container, [
      { title: 'Time (UTC)', chars: 27 }, { title: 'Beacon', chars: 28 }, { title: 'Reading', chars: 16 },
      { title: 'Value', chars: 12 }, { title: 'Limits', chars: 24 }],
    rowCount, (r, c) => {
      const [row, b] = at(r);
      const name = limits.readings[b];
      switch (c) {
        case 0: return beaconTime(row).replace(/ UTC/, '');
        case 1: return beaconName(row);
        case 2: return name;
        case 3: return fieldText(row, fieldIndex[name]);
        default: return limits.ranges[b][0] + ' to ' + limits.ranges[b][1];
      }
    }, 12);
  }

  // --- the page ---------------------------------------------------------------

  function fail(error) {
    const note = document.createElement('p');
    note.className = 'failures';
    note.textContent = 'The charts could not be drawn: ' + error;
    document.querySelector('main').prepend(note);
    throw error;
  }

  try {
    if (drawnCount === 0) {
      const note = document.createElement('p');
      note.className = 'nothing';
      note.textContent = 'No beacon has a time to draw it at; the table below lists them.';
      document.querySelector('.charts').replaceWith(note);
      document.querySelector('.status').remove();
      for (const id of ['stations']) document.getElementById(id)?.remove();
    } else {
      document.querySelectorAll('.charts > figure.chart[data-column]').forEach(drawReading);
      if (data.stations) drawStations();
      drawTimeline(document.getElementById('status-timeline'));
    }
    beaconTable();
    eventTable();
    limitsTable();
  } catch (error) {
    fail(error);
  }

  function resize() {
    const all = charts.concat(stationCharts.days ? [stationCharts.days] : []);
    for (const chart of all) {
      const figure = chart.root.closest('figure');
      const width = plotWidth(figure);
      if (width !== chart.width) chart.setSize({ width, height: chart.height });
    }
  }
  let resizePending = null;
  new ResizeObserver(() => {
    if (resizePending === null) {
      resizePending = requestAnimationFrame(() => { resizePending = null; resize(); });
    }
  }).observe(document.querySelector('main'));

  function repaint() {
    readPalette();
    colourStations();
    for (const chart of charts.concat(stationCharts.days ? [stationCharts.days] : [])) chart.redraw(false);
  }
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', repaint);
  matchMedia('print').addEventListener('change', repaint);
  addEventListener('beforeprint', repaint);
  addEventListener('afterprint', repaint);

  // For whoever looks at the page from outside (its tests): the charts, the
  // number of beacons they draw, the tables and the CSV's texts.
  window.krvl2Report = {
    charts: readingCharts, timeline, stations: stationCharts, beacons: drawnCount, tables,
    csvColumns, cellText, order,
  };
  root.dataset.report = 'ready';
})();
