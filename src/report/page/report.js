// SPDX-License-Identifier: GPL-3.0-or-later
// The report page's script: draws the charts from the page's data.
//
// The data are the beacons as krvl2-dump read them, one row a beacon, every
// value as the tool gives it. Nothing here works on the values: the beacons
// are put in time order, and each chart gets its reading's values as they
// stand (a missing value stays null and is drawn as a gap). The chart library
// thins out what it draws when there are more points than pixels; the values
// under the pointer are always those of one real beacon.
(function () {
  'use strict';

  // Beacons farther apart than this are of different passes: no line joins them.
  const PASS_GAP_MS = 10 * 60 * 1000;
  const CHART_HEIGHT = 190;
  const TIMELINE_ROW_HEIGHT = 26;
  const CHANGES_LISTED = 500;

  const root = document.documentElement;

  function fail(error) {
    const note = document.createElement('p');
    note.className = 'failures';
    note.textContent = 'The charts could not be drawn: ' + error;
    document.querySelector('main').prepend(note);
    throw error;
  }

  const data = JSON.parse(document.getElementById('krvl2-data').textContent);
  const at = {};
  data.columns.forEach((name, i) => { at[name] = i; });

  // The beacons that have a time, in time order; beacons of the same moment
  // keep their order in the captures.
  const order = [];
  for (let r = 0; r < data.rows.length; r++) {
    if (data.rows[r][at.time_ms] !== null) order.push(r);
  }
  order.sort((a, b) => data.rows[a][at.time_ms] - data.rows[b][at.time_ms] || a - b);
  const rows = order.map((r) => data.rows[r]);
  const xs = rows.map((row) => row[at.time_ms]);

  // The last beacon of each pass but the last: index i where a gap follows.
  const gapAfter = [];
  for (let i = 0; i + 1 < xs.length; i++) {
    if (xs[i + 1] - xs[i] > PASS_GAP_MS) gapAfter.push(i);
  }
  const gapFollows = new Set(gapAfter);

  // The first index of an ascending list whose value is not below `value`.
  function firstAtOrAfter(list, value) {
    let lo = 0, hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid] < value) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  function column(name) {
    const c = at[name];
    return rows.map((row) => row[c]);
  }

  // --- colours ---------------------------------------------------------------

  const palette = {};
  function readPalette() {
    const style = getComputedStyle(root);
    for (const name of ['fg', 'muted', 'grid', 'axis', 'line', 'cursor', 'panel']) {
      palette[name] = style.getPropertyValue('--' + name).trim();
    }
    palette.segmentLightness = style.getPropertyValue('--segment-lightness').trim();
    palette.segmentSaturation = style.getPropertyValue('--segment-saturation').trim();
  }
  readPalette();

  // --- texts -----------------------------------------------------------------

  const several = data.sources.length > 1;
  function sourceName(index) {
    const name = data.sources[index];
    const slash = name.lastIndexOf('/');
    return slash >= 0 && slash + 1 < name.length ? name.slice(slash + 1) : name;
  }

  function readableTime(text) {
    const iso = /^(-?\d+-\d\d-\d\d)T(\d\d:\d\d:\d\d(?:\.\d+)?)Z$/.exec(text);
    return iso ? iso[1] + ' ' + iso[2] + ' UTC' : text;
  }

  // What the pointer's beacon is: its time as the captures give it, and which
  // frame it is.
  function beaconLabel(i) {
    const row = rows[i];
    const time = row[at.time_from] === 'rx'
      ? readableTime(row[at.rx_time_utc])
      : readableTime(row[at.obc_time_utc]) + ' on board';
    let label = time + ' \u00b7 frame ' + row[at.frame];
    if (several) label += ' of ' + sourceName(row[at.capture]);
    return label;
  }

  // --- axes and interaction shared by every chart ----------------------------

  const S = 1e3, M = 60 * S, H = 60 * M, D = 24 * H;
  const _ = null;
  const timeStamps = [
    // tick step, label, then the label added when the year, month, day, hour,
    // minute or second rolls over
    [365 * D, '{YYYY}', _, _, _, _, _, _, 1],
    [28 * D, '{MMM}', '\n{YYYY}', _, _, _, _, _, 1],
    [D, '{MMM} {D}', '\n{YYYY}', _, _, _, _, _, 1],
    [H, '{HH}:{mm}', '\n{YYYY}-{MM}-{DD}', _, '\n{YYYY}-{MM}-{DD}', _, _, _, 1],
    [M, '{HH}:{mm}', '\n{YYYY}-{MM}-{DD}', _, '\n{YYYY}-{MM}-{DD}', _, _, _, 1],
    [S, '{HH}:{mm}:{ss}', '\n{YYYY}-{MM}-{DD}', _, '\n{YYYY}-{MM}-{DD}', _, _, _, 1],
    [1, '{HH}:{mm}:{ss}.{fff}', '\n{YYYY}-{MM}-{DD}', _, '\n{YYYY}-{MM}-{DD}', _, _, _, 1],
  ];

  function axisSize(u, values, axisIdx, cycle) {
    const axis = u.axes[axisIdx];
    if (cycle > 1) return axis._size;
    let size = axis.ticks.size + axis.gap;
    const longest = (values || []).reduce((a, v) => (String(v).length > a.length ? String(v) : a), '');
    if (longest !== '') {
      u.ctx.font = axis.font[0];
      size += u.ctx.measureText(longest).width / devicePixelRatio;
    }
    return Math.ceil(size) + 4;
  }

  function timeAxis() {
    return {
      values: timeStamps,
      stroke: () => palette.axis,
      grid: { stroke: () => palette.grid, width: 1 },
      ticks: { stroke: () => palette.grid, width: 1 },
      space: 55,
    };
  }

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
      // Room on the right for the date under the last tick of the time axis.
      padding: [null, 34, null, null],
      ms: 1,
      tzDate: (ts) => uPlot.tzDate(new Date(ts), 'Etc/UTC'),
      cursor: {
        sync: { key: 'krvl2', setSeries: false },
        drag: { x: true, y: false, setScale: true },
        bind: { mousedown: panOrSelect },
        points: { size: 7, fill: () => palette.cursor, stroke: () => palette.cursor },
      },
      legend: { live: true },
      scales: { x: { time: true } },
      hooks: { setScale: [followScale], ready: [wheelZoom] },
    };
  }

  // The gaps of a reading: its missing values (found by the library) and the
  // time between passes. A gap narrower than a few pixels is not drawn: where
  // many passes or beacons share a pixel, it would cut away what is there,
  // and zooming in shows it.
  function passGaps(u, seriesIdx, idx0, idx1, nullGaps) {
    const minWidth = 3 * devicePixelRatio;
    const gaps = nullGaps.filter((gap) => gap[1] - gap[0] >= minWidth);
    for (let k = firstAtOrAfter(gapAfter, idx0); k < gapAfter.length && gapAfter[k] < idx1; k++) {
      const i = gapAfter[k];
      const from = Math.round(u.valToPos(xs[i], 'x', true));
      const to = Math.round(u.valToPos(xs[i + 1], 'x', true));
      if (to - from >= minWidth) gaps.push([from, to]);
    }
    gaps.sort((a, b) => a[0] - b[0]);
    const merged = [];
    for (const gap of gaps) {
      const last = merged[merged.length - 1];
      if (last && gap[0] <= last[1]) last[1] = Math.max(last[1], gap[1]);
      else merged.push([gap[0], gap[1]]);
    }
    return merged;
  }

  function plotWidth(figure) {
    return Math.max(200, Math.floor(figure.querySelector('.plot').clientWidth));
  }

  // --- the readings -------------------------------------------------------------

  const readingCharts = {};

  function drawReading(figure) {
    const name = figure.dataset.column;
    const unit = figure.dataset.unit;
    const values = column(name);
    const plot = figure.querySelector('.plot');
    if (!values.some((v) => v !== null)) {
      const note = document.createElement('p');
      note.className = 'novalue';
      note.textContent = 'No beacon has a value of this reading.';
      plot.replaceWith(note);
      return;
    }
    const options = commonOptions(plotWidth(figure), CHART_HEIGHT);
    options.axes = [
      timeAxis(),
      {
        stroke: () => palette.axis,
        grid: { stroke: () => palette.grid, width: 1 },
        ticks: { stroke: () => palette.grid, width: 1 },
        size: axisSize,
      },
    ];
    options.series = [
      { label: 'Beacon', value: (u, v, si, idx) => (idx === null || idx === undefined ? '\u2013' : beaconLabel(idx)) },
      {
        label: 'Value',
        stroke: () => palette.line,
        width: 1.5,
        spanGaps: false,
        gaps: passGaps,
        // The value as the data hold it: the exact decimal of the captures.
        value: (u, v) => (v === null || v === undefined ? '\u2013' : String(v) + (unit ? ' ' + unit : '')),
        points: { size: 4, fill: () => palette.line, stroke: () => palette.line },
      },
    ];
    const chart = new uPlot(options, [xs, values], plot);
    chart.root.dataset.column = name;
    charts.push(chart);
    readingCharts[name] = chart;
  }

  // --- the status words --------------------------------------------------------

  function segmentColour(code) {
    const hue = (code * 137.508 + 200) % 360;
    return 'hsl(' + hue.toFixed(1) + ', ' + palette.segmentSaturation + ', ' + palette.segmentLightness + ')';
  }

  let timeline = null;

  function drawTimeline(figure) {
    const words = figure.dataset.columns.split(' ');
    const titles = figure.dataset.titles.split('|');
    const values = words.map(column);
    // Each word's distinct values numbered in order of appearance, for colour.
    const codes = values.map((list) => {
      const seen = new Map();
      return list.map((v) => {
        if (v === null) return null;
        if (!seen.has(v)) seen.set(v, seen.size);
        return seen.get(v);
      });
    });
    const rowsCount = words.length;

    function paint(u) {
      const ctx = u.ctx;
      const { left, top, width, height } = u.bbox;
      const rowHeight = height / rowsCount;
      const { min, max } = u.scales.x;
      const i0 = Math.max(0, firstAtOrAfter(xs, min) - 1);
      const i1 = Math.min(xs.length - 1, firstAtOrAfter(xs, max));
      const pad = Math.max(1, Math.round(rowHeight * 0.12));
      const minWidth = 2 * devicePixelRatio;
      ctx.save();
      ctx.beginPath();
      ctx.rect(left, top, width, height);
      ctx.clip();
      ctx.font = Math.round(11 * devicePixelRatio) + 'px "DejaVu Sans Mono", "Liberation Mono", monospace';
      ctx.textBaseline = 'middle';
      ctx.textAlign = 'left';
      for (let k = 0; k < rowsCount; k++) {
        const y = top + k * rowHeight + pad;
        const h = rowHeight - 2 * pad;
        let i = i0;
        while (i <= i1) {
          const value = values[k][i];
          if (value === null) { i++; continue; }
          // A run of beacons with the same value, not broken by a pass gap.
          let j = i;
          while (j < i1 && !gapFollows.has(j) && values[k][j + 1] === value) j++;
          const startX = u.valToPos(xs[i], 'x', true);
          const endX = j < xs.length - 1 && !gapFollows.has(j) && values[k][j + 1] !== null
            ? u.valToPos(xs[j + 1], 'x', true)
            : u.valToPos(xs[j], 'x', true) + minWidth;
          const w = Math.max(minWidth, endX - startX);
          ctx.fillStyle = segmentColour(codes[k][i]);
          ctx.fillRect(startX, y, w, h);
          const textWidth = ctx.measureText(value).width;
          if (w > textWidth + 8 * devicePixelRatio) {
            ctx.fillStyle = palette.fg;
            ctx.fillText(value, Math.max(startX, left) + 4 * devicePixelRatio, y + h / 2);
          }
          i = j + 1;
        }
      }
      ctx.restore();
    }

    const options = commonOptions(plotWidth(figure), rowsCount * TIMELINE_ROW_HEIGHT + 50);
    options.scales.y = { range: [0, rowsCount] };
    options.axes = [
      timeAxis(),
      {
        stroke: () => palette.axis,
        grid: { show: false },
        ticks: { show: false },
        splits: () => words.map((w, k) => rowsCount - k - 0.5),
        values: () => titles,
        size: axisSize,
      },
    ];
    options.series = [
      { label: 'Beacon', value: (u, v, si, idx) => (idx === null || idx === undefined ? '\u2013' : beaconLabel(idx)) },
    ].concat(words.map((w, k) => ({
      label: titles[k],
      paths: () => null,
      points: { show: false },
      value: (u, v, si, idx) => (idx === null || idx === undefined || values[k][idx] === null ? '\u2013' : values[k][idx]),
    })));
    options.cursor.points = { show: false };
    options.hooks.draw = [paint];
    timeline = new uPlot(options, [xs].concat(codes), figure.querySelector('.plot'));
    charts.push(timeline);
    listChanges(words, values);
  }

  // The beacons at which a status word took a new value, the first included.
  function listChanges(words, values) {
    const body = document.querySelector('#status-changes tbody');
    const previous = words.map(() => null);
    let listed = 0;
    let more = 0;
    const fragment = document.createDocumentFragment();
    for (let i = 0; i < rows.length; i++) {
      const changed = words.map((w, k) => values[k][i] !== null && values[k][i] !== previous[k]);
      if (!changed.some(Boolean)) continue;
      words.forEach((w, k) => { if (changed[k]) previous[k] = values[k][i]; });
      if (listed === CHANGES_LISTED) { more++; continue; }
      listed++;
      const tr = document.createElement('tr');
      const label = beaconLabel(i).split(' \u00b7 ');
      for (const text of [label[0], label.slice(1).join(' \u00b7 ')]) {
        const td = document.createElement('td');
        td.textContent = text;
        tr.appendChild(td);
      }
      words.forEach((w, k) => {
        const td = document.createElement('td');
        td.textContent = values[k][i] === null ? '' : values[k][i];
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

  // --- the page ----------------------------------------------------------------

  try {
    if (rows.length === 0) {
      const note = document.createElement('p');
      note.className = 'nothing';
      note.textContent = 'No beacon has a time to draw it at; the table below lists them.';
      document.querySelector('.charts').replaceWith(note);
      document.querySelector('.status').remove();
    } else {
      document.querySelectorAll('figure.chart').forEach(drawReading);
      drawTimeline(document.getElementById('status-timeline'));
    }
  } catch (error) {
    fail(error);
  }

  function resize() {
    for (const chart of charts) {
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
    for (const chart of charts) chart.redraw(false);
  }
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', repaint);
  matchMedia('print').addEventListener('change', repaint);
  addEventListener('beforeprint', repaint);
  addEventListener('afterprint', repaint);

  // For whoever looks at the page from outside (its tests): the charts and
  // the number of beacons they draw.
  window.krvl2Report = { charts: readingCharts, timeline, beacons: rows.length };
  root.dataset.report = 'ready';
})();
