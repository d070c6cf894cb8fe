// The catalog page: reads the entries from the page's data block once, then
// filters them as the search box changes, sorts them by the heading chosen,
// and draws only the rows that are in view.
(function () {
  'use strict';
  const block = document.getElementById('catalog-data');
  const data = JSON.parse(block.textContent);
  block.remove();  // the entries are held once: in the array below

  // Each row of `rows` is `stride` items: the catalog's place in the list,
  // the entry number, 1 for a deleted entry, the value as a number, then
  // the fields in the order of `columns`.
  const S = data.stride, R = data.rows, N = R.length / S, HEAD = 4;
  const cats = data.catalogs, fields = data.columns;
  const multi = cats.length > 1;

  const lang = document.documentElement.lang || navigator.language;
  let coll;
  try {
    coll = new Intl.Collator(lang, {numeric: true});
  } catch (e) {
    coll = new Intl.Collator(undefined, {numeric: true});
  }

  const box = document.getElementById('box');
  const table = document.getElementById('grid');
  const headRow = table.tHead.rows[0];
  const body = table.tBodies[0];
  const input = document.getElementById('q');
  const picker = document.getElementById('cat');
  const none = document.getElementById('none');

  // --- the heading: each catalog's figures -------------------------------

  const list = document.getElementById('catalogs');
  cats.forEach(function (c, i) {
    const t = data.totals[i];
    let text = c.name + ' \u2014 ' + c.level + ' \u2014 ' + t.inUse +
        (t.inUse === 1 ? ' entry' : ' entries') + ' in use, value total ' + t.value;
    if (data.deleted) text += '; ' + t.deleted + ' deleted shown';
    const li = document.createElement('li');
    li.textContent = text;
    list.appendChild(li);
  });

  // --- columns -------------------------------------------------------------

  const text = function (i, k) { return R[i * S + HEAD + k]; };
  const longest = new Array(fields.length).fill(0);
  for (let i = 0; i < N; i++)
    for (let k = 0; k < fields.length; k++) {
      const len = text(i, k).length;
      if (len > longest[k]) longest[k] = len;
    }
  let maxEntry = 1;
  for (let i = 0; i < N; i++) maxEntry = Math.max(maxEntry, R[i * S + 1]);

  // The columns of a view (-1: all catalogs): what each shows, how it sorts
  // and how wide it is in characters.
  function columnsOf(view) {
    const out = [];
    if (multi && view < 0)
      out.push({key: 'catalog', label: 'CATALOG', kind: 'catalog',
                width: Math.max.apply(null, cats.map(function (c) { return c.name.length; })),
                get: function (i) { return cats[R[i * S]].name; }});
    out.push({key: 'entry', label: 'ENTRY', kind: 'entry', width: String(maxEntry).length,
              get: function (i) { return String(R[i * S + 1]); }});
    if (data.deleted)
      out.push({key: 'status', label: 'STATUS', kind: 'text', width: 7,
                get: function (i) { return R[i * S + 2] ? 'DELETED' : 'IN USE'; }});
    const count = view < 0 ? fields.length : cats[view].labels.length;
    for (let k = 0; k < count; k++) {
      const labels = [];
      cats.forEach(function (c, ci) {
        if ((view < 0 || view === ci) && k < c.labels.length && labels.indexOf(c.labels[k]) < 0)
          labels.push(c.labels[k]);
      });
      out.push({key: fields[k].key, label: labels.join(' / '), kind: fields[k].kind,
                width: longest[k], field: k,
                get: function (i) { return text(i, k); }});
    }
    out.forEach(function (c) {
      c.width = Math.max(c.width, Math.min(c.label.length, 10) + 1, 3);
      c.right = c.kind === 'entry' || c.kind === 'value' || c.kind === 'number';
    });
    return out;
  }

  // --- sorting ---------------------------------------------------------------

  let view = -1, columns = [], sortKey = null, sortDir = 1;
  let order = new Uint32Array(N);
  const leadingNumber = /^[+-]?(\d+\.?\d*|\.\d+)/;

  // Sorts `order` by the column: blanks last in both directions, numbers
  // before other text, and entries that tie in the order of the file.
  function sortRows() {
    for (let i = 0; i < N; i++) order[i] = i;
    const col = columns.find(function (c) { return c.key === sortKey; });
    if (!col) return;
    const rank = new Uint8Array(N);  // 0 a number, 1 other text, 2 blank
    const num = new Float64Array(N);
    const str = new Array(N);
    for (let i = 0; i < N; i++) {
      const t = col.get(i).trim();
      if (t === '') {
        rank[i] = 2;
      } else if (col.kind === 'entry') {
        num[i] = R[i * S + 1];
      } else if (col.kind === 'value') {
        num[i] = R[i * S + 3];
      } else if (col.kind === 'year' || col.kind === 'number') {
        const m = leadingNumber.exec(t);
        if (m && (col.kind === 'number' || m[0].length === t.length)) num[i] = parseFloat(m[0]);
        else rank[i] = 1, str[i] = t;
      } else {
        rank[i] = 1;
        str[i] = t;
      }
    }
    const dir = sortDir;
    order.sort(function (a, b) {
      const ra = rank[a], rb = rank[b];
      if (ra === 2 || rb === 2) return ra === rb ? a - b : ra === 2 ? 1 : -1;
      let r = ra - rb;
      if (r === 0) r = ra === 0 ? num[a] - num[b] : coll.compare(str[a], str[b]);
      return r === 0 ? a - b : r * dir;
    });
  }

  // --- filtering -------------------------------------------------------------

  // The fields of each row as one text without case or accents, made the
  // first time a search needs them.
  let hay = null;
  const marks = /[\u0300-\u036f]/g, plain = /^[\x00-\x7f]*$/;
  function fold(s) {
    return plain.test(s) ? s.toLowerCase()
                         : s.normalize('NFD').replace(marks, '').toLowerCase();
  }
  function buildHay() {
    hay = new Array(N);
    const parts = new Array(fields.length);
    for (let i = 0; i < N; i++) {
      for (let k = 0; k < fields.length; k++) parts[k] = text(i, k);
      hay[i] = fold(parts.join('\u0001'));
    }
  }

  let shown = new Uint32Array(N), count = 0;
  const shownEl = document.getElementById('shown');
  const ofEl = document.getElementById('of');
  const totalEl = document.getElementById('total');

  function refilter() {
    const words = fold(input.value).split(/\s+/).filter(Boolean);
    if (words.length && !hay) buildHay();
    let total = 0, inView = 0;
    count = 0;
    for (let j = 0; j < N; j++) {
      const i = order[j];
      if (view >= 0 && R[i * S] !== view) continue;
      inView++;
      let ok = true;
      for (let w = 0; w < words.length && ok; w++) ok = hay[i].indexOf(words[w]) !== -1;
      if (!ok) continue;
      shown[count++] = i;
      total += R[i * S + 3];
    }
    shownEl.textContent = String(count);
    ofEl.textContent = String(inView);
    totalEl.textContent = (total === 0 ? 0 : total).toFixed(2);
    none.hidden = count > 0;
    none.textContent = inView ? 'No entry matches.' : 'No entries.';
    box.scrollTop = 0;
    drawn = null;
    draw();
    // The time of each result drawn, for whoever measures the page.
    if (performance.mark) performance.mark('vellora-results');
  }

  // --- drawing only the rows in view -----------------------------------------

  let rowHeight = 0, drawn = null;
  const topPad = document.createElement('tr'), bottomPad = document.createElement('tr');
  topPad.className = bottomPad.className = 'pad';
  topPad.appendChild(document.createElement('td'));
  bottomPad.appendChild(document.createElement('td'));
  const pool = [];

  function makeRow() {
    const tr = document.createElement('tr');
    columns.forEach(function (c) {
      const td = document.createElement('td');
      if (c.right) td.className = 'num';
      tr.appendChild(td);
    });
    return tr;
  }

  // A line break kept in a field shows as a blank, as the catalog's form
  // shows it, so that every row keeps the height the scrolling counts on.
  const breaks = /[\n\r]/g;
  function fill(tr, i) {
    tr.className = R[i * S + 2] ? 'deleted' : '';
    const cells = tr.cells;
    for (let c = 0; c < columns.length; c++) {
      let t = columns[c].get(i);
      if (t.indexOf('\n') !== -1 || t.indexOf('\r') !== -1) t = t.replace(breaks, ' ');
      if (cells[c].textContent !== t) cells[c].textContent = t;
    }
  }

  function draw() {
    if (!rowHeight && count > 0) {
      const probe = makeRow();
      fill(probe, shown[0]);
      body.appendChild(probe);
      rowHeight = probe.getBoundingClientRect().height || 28;
      body.removeChild(probe);
    }
    const h = rowHeight || 28;
    const over = 8;
    const first = Math.max(0, Math.floor(box.scrollTop / h) - over);
    const want = Math.min(count - first, Math.ceil(box.clientHeight / h) + 2 * over);
    if (drawn && drawn[0] === first && drawn[1] === want) return;
    drawn = [first, want];
    while (pool.length < want) pool.push(makeRow());
    const frag = document.createDocumentFragment();
    topPad.firstChild.style.height = first * h + 'px';
    topPad.hidden = first === 0;
    frag.appendChild(topPad);
    for (let j = 0; j < want; j++) {
      fill(pool[j], shown[first + j]);
      frag.appendChild(pool[j]);
    }
    bottomPad.firstChild.style.height = Math.max(0, count - first - want) * h + 'px';
    bottomPad.hidden = count - first - want <= 0;
    frag.appendChild(bottomPad);
    body.replaceChildren(frag);
  }

  let pending = false;
  function drawSoon() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(function () {
      pending = false;
      draw();
    });
  }
  box.addEventListener('scroll', drawSoon, {passive: true});
  window.addEventListener('resize', function () {
    drawn = null;
    drawSoon();
  });

  // --- headings and the view -------------------------------------------------

  function markSorted() {
    Array.prototype.forEach.call(headRow.cells, function (th, c) {
      const sorted = columns[c].key === sortKey;
      if (sorted) th.setAttribute('aria-sort', sortDir > 0 ? 'ascending' : 'descending');
      else th.removeAttribute('aria-sort');
      th.querySelector('span').textContent = sorted ? (sortDir > 0 ? ' \u25b2' : ' \u25bc') : '';
    });
  }

  function setView(v) {
    view = v;
    columns = columnsOf(view);
    const colgroup = document.createElement('colgroup');
    let width = 0;
    headRow.replaceChildren();
    columns.forEach(function (c) {
      const col = document.createElement('col');
      col.style.width = 'calc(' + c.width + 'ch + 1rem)';
      colgroup.appendChild(col);
      width += c.width;
      const th = document.createElement('th');
      th.scope = 'col';
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = c.label;
      const mark = document.createElement('span');
      mark.setAttribute('aria-hidden', 'true');
      button.appendChild(mark);
      button.addEventListener('click', function () {
        if (sortKey === c.key) {
          sortDir = -sortDir;
        } else {
          sortKey = c.key;
          sortDir = 1;
        }
        sortRows();
        markSorted();
        refilter();
      });
      th.appendChild(button);
      headRow.appendChild(th);
    });
    if (table.querySelector('colgroup')) table.querySelector('colgroup').remove();
    table.insertBefore(colgroup, table.tHead);
    table.style.width = 'calc(' + width + 'ch + ' + columns.length + 'rem)';
    topPad.firstChild.colSpan = bottomPad.firstChild.colSpan = columns.length;
    pool.length = 0;
    rowHeight = 0;
    if (!columns.some(function (c) { return c.key === sortKey; })) sortKey = null;
    sortRows();
    markSorted();
    refilter();
  }

  input.addEventListener('input', refilter);
  if (picker) picker.addEventListener('change', function () { setView(Number(picker.value)); });
  setView(picker ? Number(picker.value) : -1);
})();
