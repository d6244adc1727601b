// web/js/panels/tether.js — tethered capture through a watched folder: the
// folder another program saves into, the film stock of new captures, start
// and stop, the roll name of camera captures and the camera save folder.
// A row for any USB camera: search, the cameras found (each with Use) and
// stop; its copies arrive as the same capture events.
// A row for a Sony body: connect (the app finds and frees the body by
// itself), disconnect, shutter, half-press, focus steps and the body's
// properties as selects. Below them the converted live view with its
// film-base eyedropper (mountLiveView).
// The status line follows the capture events; a new capture reloads the
// grid at once. Data is always written as text.
import { fieldRow, buttonRow } from '../ui/row.js';
import { parseCrop, parseRotate90 } from '../edits.js';
import { decoderRefusalText } from '../hostWords.js';

const T = {
  folder: { es: 'Carpeta vigilada', en: 'Watched folder' },
  choose: { es: 'Elegir…', en: 'Choose…' },
  stock: { es: 'Película', en: 'Film' },
  start: { es: 'Empezar', en: 'Start' },
  stop: { es: 'Parar', en: 'Stop' },
  roll: { es: 'Carrete', en: 'Roll' },
  saveDir: { es: 'Carpeta de la cámara', en: 'Camera folder' },
  change: { es: 'Cambiar…', en: 'Change…' },
  noFolder: { es: 'Elige primero una carpeta', en: 'Choose a folder first' },
  notAFolder: { es: 'Esa ruta no es una carpeta: elige la carpeta donde se guardan las fotos.',
                en: 'That path is not a folder: choose the folder your photos are saved in.' },
  programFolder: { es: 'Esa carpeta es de Orvane (miniaturas, vistas previas, cachés): vigilarla volvería a importar lo que el programa escribe. Elige la carpeta donde se guardan las fotos.',
                   en: 'That folder belongs to Orvane (thumbnails, previews, caches): watching it would import again what the program writes. Choose the folder your photos are saved in.' },
  folderUnanswered: { es: 'Esa carpeta está en un disco que no responde: espera a que responda o elige otra carpeta.',
                      en: 'That folder is on a disk that does not answer: wait until it answers, or choose another folder.' },
  watchUnanswered: { es: 'La carpeta vigilada está en un disco que no responde: lo que llegue entrará cuando responda.',
                     en: 'The watched folder is on a disk that does not answer: what arrives will come in once it answers.' },
  // The disk of a folder whose start was refused answers now.
  folderAnswers: { es: 'Esa carpeta responde de nuevo: pulsa Empezar para vigilarla.',
                   en: 'That folder answers again: press Start to watch it.' },
  watchBack: { es: 'La carpeta vigilada responde de nuevo: entra lo que llegó mientras tanto.',
               en: 'The watched folder answers again: what arrived meanwhile is coming in.' },
  watching: { es: 'Vigilando', en: 'Watching' },
  stopped: { es: 'Parado', en: 'Stopped' },
  added: { es: 'Nueva foto', en: 'New photo' },
  failed: { es: 'No se pudo importar', en: 'Could not import' },
  // A file that already is a photo changed and its new state would not read.
  failedKept: { es: 'No se pudo leer el nuevo estado de {name}: la foto sigue como estaba',
                en: 'The new state of {name} could not be read: the photo stays as it was' },
  connected: { es: 'Cámara conectada', en: 'Camera connected' },
  disconnected: { es: 'Cámara desconectada', en: 'Camera disconnected' },
  cameras: { es: 'Cámaras', en: 'Cameras' },
  none: { es: 'ninguna', en: 'none' },
  error: { es: 'Error', en: 'Error' },
  anyCamera: { es: 'Cualquier cámara', en: 'Any camera' },
  search: { es: 'Buscar', en: 'Search' },
  use: { es: 'Usar', en: 'Use' },
  searching: { es: 'Buscando cámaras…', en: 'Looking for cameras…' },
  sony: { es: 'Sony', en: 'Sony' },
  connect: { es: 'Conectar', en: 'Connect' },
  disconnect: { es: 'Desconectar', en: 'Disconnect' },
  shoot: { es: 'Disparar', en: 'Shoot' },
  af: { es: 'AF', en: 'AF' },
  focus: { es: 'Enfoque', en: 'Focus' },
  refused: { es: 'La cámara no lo aceptó', en: 'The camera refused it' },
  shotFailed: { es: 'No se pudo disparar', en: 'The shutter was not released' },
  noBody: { es: 'no hay ninguna cámara conectada', en: 'no camera is connected' },
  bodyAnswered: { es: 'la cámara respondió con el error {rc}', en: 'the camera answered with error {rc}' },
  // What the camera's answer to a release means, as far as its code tells;
  // the number follows for support.
  shotUnsupported: { es: 'la cámara no acepta disparar desde el ordenador en su modo actual',
                     en: 'the camera does not take a release from the computer in its present mode' },
  shotBadRequest: { es: 'la cámara no aceptó la orden de disparo', en: 'the camera did not accept the release command' },
  shotIo: { es: 'se cortó la comunicación con la cámara por USB: revisa el cable',
            en: 'the USB connection to the camera failed: check the cable' },
  shotTimeout: { es: 'la cámara no respondió a tiempo: despiértala o apágala y enciéndela',
                 en: 'the camera did not answer in time: wake it or switch it off and on' },
  shotGone: { es: 'la cámara ya no está en el USB', en: 'the camera is no longer on the USB' },
  shotHeld: { es: 'otro programa tiene la cámara: ciérralo', en: 'another program holds the camera: close it' },
  shotBusy: { es: 'la cámara está ocupada (guardando o enfocando): prueba otra vez en un momento',
              en: 'the camera is busy (saving or focusing): try again in a moment' },
  shotCameraError: { es: 'la cámara dio un error propio: mira su pantalla (tarjeta, batería, objetivo)',
                     en: 'the camera reported an error of its own: look at its screen (card, battery, lens)' },
  shotCardFull: { es: 'la tarjeta de la cámara está llena', en: 'the camera\'s card is full' },
  shotCancelled: { es: 'el disparo se canceló', en: 'the release was cancelled' },
  shotCode: { es: 'error {rc}', en: 'error {rc}' },
  rollNote: { es: 'Da nombre al carrete de las tomas de cámara; las de la carpeta vigilada van al carrete «Tether»',
              en: 'Names the roll of camera captures; the watched folder\'s captures go to the roll "Tether"' },
  session: { es: 'Ajustes de la sesión', en: 'Session settings' },
  sessionFrom: { es: 'Tomar de la foto actual', en: 'Take from the current photo' },
  sessionClear: { es: 'Sin ajustes', en: 'No settings' },
  sessionNone: { es: 'Las tomas de cámara y la vista en directo entran sin ajustes',
                 en: 'Camera captures and the live view come in without settings' },
  sessionSet: { es: 'Las tomas de cámara y la vista en directo usan los ajustes de {name}',
                en: 'Camera captures and the live view use the settings of {name}' },
  noCurrent: { es: 'Elige primero una foto', en: 'Choose a photo first' },
  // A capture that gave no photo; what the decoder said follows in brackets.
  unreadable: { es: 'no se pudo leer como foto', en: 'it could not be read as a photo' },
  seen: { es: 'Visto', en: 'Seen' },
};

// A camera property value as a photographer reads it, where the code is one
// of the known properties; anything else is shown as the camera gave it.
export function propText(key, v) {
  if (!Number.isFinite(v)) return String(v);
  const trim = (n) => String(Math.round(n * 10) / 10);
  if (key === 'fnumber' && v > 0 && v < 0xFFFE) return 'f/' + trim(v / 100);
  if (key === 'shutter') {
    if (v === 0) return 'Bulb';
    const num = Math.floor(v / 65536) & 0xFFFF, den = v & 0xFFFF;
    if (num > 0 && den > 0) return num === 1 && den > 1 ? `1/${den} s` : `${trim(num / den)} s`;
  }
  if (key === 'iso') {
    const iso = v & 0xFFFFFF;
    if (iso === 0xFFFFFF) return 'ISO AUTO';
    if (iso > 0) return `ISO ${iso}`;
  }
  const names = { program: { 1: 'M', 2: 'P', 3: 'A', 4: 'S' }, focusmode: { 1: 'MF', 2: 'AF-S', 3: 'AF-C', 4: 'AF-A', 6: 'DMF' } }[key];
  if (names && names[v]) return names[v];
  return String(v);
}

// What the host last told the panel and what the photographer set in it,
// kept beside the panel: one mounted again (a new language) shows the same
// camera, watch, lists and status line. The status is kept as a function of
// the language, so it is said again in the new one.
const kept = {
  say: null, startSay: null, startGood: false, shotSay: null, failures: [], reasons: {}, photoKept: {}, lost: [], unanswered: null, running: false, folder: null, stock: null, roll: null, saveDir: null,
  camera: null, held: false, cams: null, session: null, live: null, base: null, positive: true,
};
// The watched folder is also kept between starts. Only its path comes back:
// watching starts when the photographer says so, since a folder watched
// unasked would take in whatever lands there before anyone looks.
const FOLDER_KEY = 'orvTetherFolder';
// Starts and stops clicked since the page loaded.
let watchClicks = 0;
function savedFolder() {
  try { return localStorage.getItem(FOLDER_KEY) || ''; } catch (e) { return ''; }
}
function saveFolder(path) {
  try { localStorage.setItem(FOLDER_KEY, path); } catch (e) { /* no storage: kept for this run */ }
}

// The codes a release can come back with: -1 is the layer's own (no body
// connected), the others the camera service's (libgphoto2's result codes).
const SHOT_REASONS = {
  '-2': 'shotBadRequest', '-6': 'shotUnsupported', '-7': 'shotIo', '-10': 'shotTimeout', '-34': 'shotIo',
  '-35': 'shotIo', '-52': 'shotGone', '-53': 'shotHeld', '-60': 'shotHeld', '-110': 'shotBusy',
  '-112': 'shotCancelled', '-113': 'shotCameraError', '-115': 'shotCardFull',
};

// Why a release brought no picture, in words, with the camera's number.
export function shotFailureText(t, rc) {
  if (rc === -1) return t('noBody');
  const key = Number.isInteger(rc) ? SHOT_REASONS[String(rc)] : undefined;
  if (!key) return t('bodyAnswered').replace('{rc}', String(rc));
  return `${t(key)} (${t('shotCode').replace('{rc}', String(rc))})`;
}

// Property selects of the Sony row, in the order the camera lists them.
const SONY_PROPS = [
  ['fnumber', { es: 'Diafragma', en: 'Aperture' }],
  ['shutter', { es: 'Obturador', en: 'Shutter' }],
  ['iso', { es: 'ISO', en: 'ISO' }],
  ['program', { es: 'Modo', en: 'Mode' }],
  ['focusmode', { es: 'Enfoque', en: 'Focus mode' }],
];
const FOCUS_STEPS = [-7, -3, -1, 1, 3, 7];

// The Sony row: builds its nodes into `root` and talks to the camera through
// the tetherSony* actions; `say` writes the shared status line.
function mountSony(root, ctx, t, say, filmStock, row) {
  const L = () => (ctx.lang() === 'en' ? 'en' : 'es');
  const connectBtn = el('button', { type: 'button', class: 'orv-sony-connect' }, t('connect'));
  const disconnectBtn = el('button', { type: 'button', class: 'orv-sony-disconnect' }, t('disconnect'));
  const state = el('span', { class: 'orv-sony-state' });
  const shootBtn = el('button', { type: 'button', class: 'orv-sony-shoot' }, t('shoot'));
  const afBtn = el('button', { type: 'button', class: 'orv-sony-af' }, t('af'));
  const focusBtns = FOCUS_STEPS.map((step) => el('button', { type: 'button', class: 'orv-sony-focus', 'data-step': String(step) },
    step > 0 ? `+${step}` : String(step)));
  const props = el('div', { class: 'orv-sony-props' });
  // The body's frames show in the live view below (mountLiveView); the row
  // only hides that picture when the body goes away, and keeps it hidden:
  // a frame already on its way when the body went would show it again.
  const liveImg = () => (root.closest('.orv-panel-tether') || root).querySelector('.orv-tether-live');
  const hideLive = () => {
    kept.held = true;
    const img = liveImg();
    if (!img) return;
    img.hidden = true;
    img.dataset.held = 'true';
  };
  // Why a release brought no picture, right under Shoot, until the next one.
  const shotMsg = el('p', { class: 'orv-sony-shot-msg', role: 'alert', hidden: '' });
  const sayAtShoot = (what) => {
    kept.shotSay = what;
    shotMsg.textContent = what ? what(t) : '';
    shotMsg.hidden = !what;
  };
  if (kept.shotSay) sayAtShoot(kept.shotSay);
  root.append(row(t('sony'), connectBtn, disconnectBtn, state), row('', shootBtn, afBtn), shotMsg,
    row(t('focus'), ...focusBtns), props);

  const failed = (e) => { const why = e && e.message ? e.message : e; say((t) => `${t('error')}: ${why}`); };
  const answered = (r) => {
    if (r && r.ok === false) {
      const rc = Number.isInteger(r.rc) ? r.rc : '?';
      say((t) => `${t('refused')} (${rc})`);
    }
    return r;
  };
  const readProps = () => ctx.action('tetherSonyProps', {}).then((r) => {
    props.replaceChildren();
    if (!r || typeof r !== 'object' || r.error) return;
    for (const [key, label] of SONY_PROPS) {
      const p = r[key];
      if (!p || typeof p !== 'object' || !Number.isInteger(p.code)) continue;
      const values = Array.isArray(p.values) ? p.values.filter((v) => Number.isFinite(v)) : [];
      if (Number.isFinite(p.value) && !values.includes(p.value)) values.unshift(p.value);
      const select = el('select', { class: 'orv-sony-prop', 'data-prop': key, 'aria-label': label[L()] });
      for (const v of values) {
        const o = el('option', { value: String(v) }, propText(key, v));
        if (v === p.value) o.selected = true;
        select.append(o);
      }
      select.disabled = p.canSet !== true;
      select.addEventListener('change', () => {
        ctx.action('tetherSonySet', { code: p.code, value: Number(select.value) })
          .then(answered).then(readProps, failed);
      });
      const item = fieldRow(label[L()], select);
      item.classList.add('orv-sony-prop-row');
      props.append(item);
    }
  }, failed);

  connectBtn.addEventListener('click', () => {
    ctx.action('tetherSonyConnect', { filmStock: filmStock() }).catch(failed);
  });
  disconnectBtn.addEventListener('click', () => {
    ctx.action('tetherSonyDisconnect', {}).then(() => {
      props.replaceChildren();
      hideLive();
      kept.camera = null;
      state.textContent = '';
    }, failed);
  });
  // A release that will bring no picture is said at once, with its reason.
  shootBtn.addEventListener('click', () => {
    sayAtShoot(null);
    ctx.action('tetherSonyShoot', {}).then((r) => {
      if (!r || r.ok !== false) return;
      const rc = Number.isInteger(r.rc) ? r.rc : '?';
      sayAtShoot((t) => `${t('shotFailed')}: ${shotFailureText(t, rc)}`);
    }, (e) => {
      const why = e && e.message ? e.message : e;
      sayAtShoot((t) => `${t('shotFailed')}: ${why}`);
    });
  });
  // Held while pressed, like a half-pressed shutter.
  afBtn.addEventListener('pointerdown', () => { ctx.action('tetherSonyAF', { down: true }).then(answered, failed); });
  afBtn.addEventListener('pointerup', () => { ctx.action('tetherSonyAF', { down: false }).then(answered, failed); });
  afBtn.addEventListener('click', (e) => {
    // From the keyboard: press, then let go once the camera answered.
    if (e.detail === 0) {
      ctx.action('tetherSonyAF', { down: true }).then(answered)
        .then(() => ctx.action('tetherSonyAF', { down: false })).then(answered, failed);
    }
  });
  for (const b of focusBtns) {
    b.addEventListener('click', () => {
      ctx.action('tetherSonyFocus', { step: Number(b.dataset.step) }).then(answered, failed);
    });
  }
  const connected = (o) => {
    const on = !!(o && o.connected);
    kept.camera = on ? { model: typeof o.model === 'string' ? o.model : '' } : null;
    state.textContent = on ? `● ${kept.camera.model}` : '';
    if (on) {
      kept.held = false;
      const img = liveImg();
      if (img) delete img.dataset.held;
      readProps();
    } else { props.replaceChildren(); hideLive(); }
  };
  ctx.on('_tetherSonyConnected', connected);
  // Mounted again while a body is connected: its name and properties as before.
  if (kept.camera) connected({ connected: true, model: kept.camera.model });
}

// The session's settings for camera captures and the live view: those of
// the current photo (its conversion, edits, crop and quarter turns) or none.
// Each call replaces the whole set.
function mountSession(root, ctx, t, say, row) {
  const from = el('button', { type: 'button', class: 'orv-tether-session-from' }, t('sessionFrom'));
  const clear = el('button', { type: 'button', class: 'orv-tether-session-clear' }, t('sessionClear'));
  const info = el('p', { class: 'orv-tether-session-info dim' });
  const showInfo = () => {
    info.textContent = kept.session === null ? t('sessionNone') : t('sessionSet').replace('{name}', kept.session);
  };
  showInfo();
  root.append(row(t('session'), from, clear), info);
  // `name`: the photo whose settings the session took, or null for none.
  const send = (params, name) => ctx.action('tetherSonySessionParams', params)
    .then(() => { kept.session = name; showInfo(); }, (e) => {
      const why = e && e.message ? e.message : e;
      say((t) => `${t('error')}: ${why}`);
    });
  from.addEventListener('click', () => {
    const p = ctx.current();
    if (!p) { say((t) => t('noCurrent')); return; }
    let conv = {};
    try { conv = typeof p.convParams === 'string' && p.convParams ? JSON.parse(p.convParams) : {}; } catch (e) { conv = {}; }
    // Read as the develop view reads them, so captures get what it shows.
    const params = { conv: conv && typeof conv === 'object' ? conv : {}, edits: typeof p.edits === 'string' ? p.edits : '',
                     rotate90: parseRotate90(p.rotate90), crop: parseCrop(p.crop) };
    const name = typeof p.filename === 'string' ? p.filename : (typeof p.path === 'string' ? p.path.split('/').pop() : p.id);
    send(params, name);
  });
  clear.addEventListener('click', () => send({ conv: {}, edits: '', crop: null, rotate90: 0 }, null));
}

function el(tag, attrs = {}, text) {
  const n = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) n.setAttribute(k, v);
  if (text !== undefined) n.textContent = text;
  return n;
}

export default {
  id: 'tether',
  title: { es: 'Captura en vivo', en: 'Tethered capture' },
  view: 'library',
  mount(el0, ctx) {
    const L = () => (ctx.lang() === 'en' ? 'en' : 'es');
    const t = (k) => T[k][L()];
    const root = el('div', { class: 'orv-panel-tether' });
    const status = el('p', { class: 'orv-tether-status', role: 'status', 'aria-live': 'polite' });
    // `what`: the text, or a function of the language's texts that makes it.
    const say = (what) => {
      kept.say = what;
      status.textContent = typeof what === 'function' ? what(t) : String(what);
    };

    const folderInput = el('input', { type: 'text', class: 'orv-tether-folder', 'aria-label': t('folder'), placeholder: t('folder') });
    const chooseBtn = el('button', { type: 'button', class: 'orv-tether-choose' }, t('choose'));
    const stockInput = el('input', { type: 'text', class: 'orv-tether-stock', list: 'orv-tether-stocks', 'aria-label': t('stock'), value: 'generic' });
    const stocks = el('datalist', { id: 'orv-tether-stocks' });
    for (const s of ['generic', 'bw']) stocks.append(el('option', { value: s }));
    const startBtn = el('button', { type: 'button', class: 'orv-tether-start' }, t('start'));
    const stopBtn = el('button', { type: 'button', class: 'orv-tether-stop', disabled: '' }, t('stop'));
    // Why Start was refused, right under it, where the photographer looks.
    const startMsg = el('p', { class: 'orv-tether-start-msg', role: 'alert', hidden: '' });
    // `good` for news that clears a refusal, so it does not read as one.
    const sayAtStart = (what, good = false) => {
      kept.startSay = what;
      kept.startGood = good;
      startMsg.textContent = what ? what(t) : '';
      startMsg.hidden = !what;
      startMsg.classList.toggle('good', good);
    };
    const rollInput = el('input', { type: 'text', class: 'orv-tether-roll', maxlength: '120', 'aria-label': t('roll'), placeholder: 'Tether' });
    const saveDir = el('span', { class: 'orv-tether-savedir' });
    const changeBtn = el('button', { type: 'button', class: 'orv-tether-change' }, t('change'));

    // A labelled row, or a row of buttons when there is no label.
    const row = (label, ...nodes) => {
      if (!label) return buttonRow(...nodes);
      const box = el('span', { class: 'orv-tether-row' });
      box.append(...nodes);
      return fieldRow(label, box);
    };
    const camSearchBtn = el('button', { type: 'button', class: 'orv-tether-cam-search' }, t('search'));
    const camStopBtn = el('button', { type: 'button', class: 'orv-tether-cam-stop' }, t('stop'));
    const camList = el('ul', { class: 'orv-tether-cams', 'aria-label': t('cameras') });
    // Pictures that did not arrive (a camera's copy that failed, a capture
    // that could not be imported, with why) stay listed, whatever comes
    // after them, until the photographer says they were seen.
    const failures = el('div', { class: 'orv-tether-failures', role: 'alert', hidden: '' });
    const showFailures = () => {
      failures.replaceChildren();
      const lines = kept.lost.map((o) => (L() === 'en' ? o.en : o.es) || o.msg)
        .concat(kept.failures.map((name) => `${kept.photoKept[name] ? t('failedKept').replace('{name}', name)
          : `${t('failed')}: ${name}`} — ${decoderRefusalText(kept.reasons[name], t('unreadable'))}`));
      failures.hidden = !lines.length;
      if (!lines.length) return;
      const list = el('ul');
      for (const line of lines) list.append(el('li', {}, line));
      const seen = el('button', { type: 'button', class: 'orv-tether-failures-seen' }, t('seen'));
      seen.addEventListener('click', () => { kept.failures = []; kept.reasons = {}; kept.photoKept = {}; kept.lost = []; showFailures(); });
      failures.append(list, seen);
    };
    root.append(row(t('folder'), folderInput, chooseBtn), row(t('stock'), stockInput, stocks),
      row('', startBtn, stopBtn), startMsg, row(t('roll'), rollInput), row(t('saveDir'), saveDir, changeBtn),
      el('p', { class: 'orv-tether-note dim' }, t('rollNote')),
      row(t('anyCamera'), camSearchBtn, camStopBtn), camList, status, failures);
    showFailures();
    mountSession(root.insertBefore(el('div', { class: 'orv-tether-session' }), status), ctx, t, say, row);
    mountLiveView(root, ctx);
    el0.append(root);

    const failed = (e) => { const why = e && e.message ? e.message : e; say((t) => `${t('error')}: ${why}`); };
    const setRunning = (on) => {
      kept.running = on;
      startBtn.disabled = on;
      stopBtn.disabled = !on;
    };
    // What the photographer set and the host last said, shown again.
    folderInput.value = kept.folder !== null ? kept.folder : savedFolder();
    if (kept.stock !== null) stockInput.value = kept.stock;
    if (kept.roll !== null) rollInput.value = kept.roll;
    if (kept.saveDir !== null) saveDir.textContent = kept.saveDir;
    setRunning(kept.running);
    if (kept.say !== null) say(kept.say);
    if (kept.startSay) sayAtStart(kept.startSay, kept.startGood);
    folderInput.addEventListener('input', () => { kept.folder = folderInput.value; });
    stockInput.addEventListener('input', () => { kept.stock = stockInput.value; });
    rollInput.addEventListener('input', () => { kept.roll = rollInput.value; });

    chooseBtn.addEventListener('click', () => {
      ctx.action('tetherPickFolder', {}).then((r) => {
        if (r && typeof r.path === 'string') folderInput.value = kept.folder = r.path;
      }, failed);
    });
    // The host refuses a start with a token; each is said in words.
    const REFUSALS = { carpeta_del_programa: 'programFolder', no_es_carpeta: 'notAFolder', carpeta_sin_respuesta: 'folderUnanswered' };
    // One start or stop at a time: a second click while one is on its way
    // would leave the buttons saying the opposite of the watch.
    startBtn.addEventListener('click', () => {
      watchClicks++;
      const folder = folderInput.value.trim();
      if (!folder) { sayAtStart((t) => t('noFolder')); return; }
      const filmStock = stockInput.value.trim() || 'generic';
      startBtn.disabled = true;
      sayAtStart(null);
      kept.unanswered = null;
      ctx.action('tetherStart', { folder, filmStock }).then((r) => {
        setRunning(!!(r && r.started));
        if (r && r.started) {
          saveFolder(folder);
          say((t) => `${t('watching')}: ${folder}`);
        }
      }, (e) => {
        setRunning(false);
        const why = e && e.message ? e.message : String(e);
        const key = REFUSALS[why];
        // The host asks that folder on until its disk answers, and says so.
        if (key === 'folderUnanswered') kept.unanswered = folder;
        sayAtStart(key ? (t) => t(key) : (t) => `${t('error')}: ${why}`);
      });
    });
    stopBtn.addEventListener('click', () => {
      watchClicks++;
      stopBtn.disabled = true;
      kept.unanswered = null;
      ctx.action('tetherStop', {}).then(() => { setRunning(false); sayAtStart(null); say((t) => t('stopped')); },
        (e) => { stopBtn.disabled = false; failed(e); });
    });
    rollInput.addEventListener('change', () => {
      ctx.action('tetherSetRoll', { roll: rollInput.value }).catch(failed);
    });
    changeBtn.addEventListener('click', () => {
      ctx.action('tetherSonyPickSaveDir', {}).then((r) => {
        if (r && typeof r.path === 'string') saveDir.textContent = kept.saveDir = r.path;
      }, (e) => {
        const key = REFUSALS[e && e.message ? e.message : String(e)];
        if (key) say((t) => t(key)); else failed(e);
      });
    });
    // What the host watches is asked, not assumed: after the page was
    // loaded again (its web process died) the watch may still run. A start
    // or stop clicked while the answer comes says more than that answer.
    const clicksAtAsk = watchClicks;
    ctx.action('tetherSonyInfo', {}).then((r) => {
      if (r && typeof r.saveDir === 'string') saveDir.textContent = kept.saveDir = r.saveDir;
      const w = r && r.watch && typeof r.watch === 'object' ? r.watch : null;
      if (!w || typeof w.running !== 'boolean' || watchClicks !== clicksAtAsk) return;
      const folder = typeof w.folder === 'string' ? w.folder : '';
      if (w.running && folder) {
        setRunning(true);
        folderInput.value = kept.folder = folder;
        say((t) => `${t('watching')}: ${folder}`);
        if (w.answering === false) sayAtStart((t) => t('watchUnanswered'));
      } else if (kept.running) {
        setRunning(false);
        say((t) => t('stopped'));
      }
    }, () => {});

    // The five capture events feed the one status line.
    ctx.on('_tetherNewPhoto', (rec) => {
      const name = rec && typeof rec.filename === 'string' ? rec.filename : '';
      say((t) => `${t('added')}: ${name}`);
      Promise.resolve(ctx.refresh()).catch(failed);
    });
    ctx.on('_tetherIngestFailed', (o) => {
      const name = o && typeof o.filename === 'string' ? o.filename : '';
      kept.reasons[name] = o && typeof o.reason === 'string' ? o.reason : '';
      kept.photoKept[name] = !!(o && o.photoKept === true);
      kept.failures = kept.failures.concat([name]).slice(-50);
      showFailures();
    });
    // A capture said to fail that then arrived after all (its writer went
    // on): the line would be untrue, so it goes.
    ctx.on('_tetherIngestFailedWithdrawn', (o) => {
      const name = o && typeof o.filename === 'string' ? o.filename : '';
      if (!kept.failures.includes(name)) return;
      kept.failures = kept.failures.filter((n) => n !== name);
      showFailures();
    });
    // The host sends the line in both languages; the one shown follows the page's.
    ctx.on('_tetherCamStatus', (o) => {
      const text = (k) => (o && typeof o[k] === 'string' ? o[k] : '');
      const es = text('es'), en = text('en'), msg = text('msg');
      say(() => (L() === 'en' ? en : es) || msg);
      if (o && o.lost === true) {
        kept.lost = kept.lost.concat([{ es, en, msg }]).slice(-50);
        showFailures();
      }
    });
    // The watched folder's disk stopped answering, or answers again: said
    // under Start and Stop until it answers.
    ctx.on('_tetherWatchAnswering', (o) => {
      if (!o || typeof o.answering !== 'boolean' || !kept.running) return;
      if (!o.answering) { sayAtStart((t) => t('watchUnanswered')); return; }
      sayAtStart(null);
      say((t) => t('watchBack'));
    });
    // The disk of the folder whose start it refused answers now: the line
    // saying it does not would be untrue.
    ctx.on('_tetherFolderAnswers', (o) => {
      if (!o || typeof o.folder !== 'string' || kept.running || kept.unanswered !== o.folder) return;
      kept.unanswered = null;
      sayAtStart((t) => t('folderAnswers'), true);
    });
    ctx.on('_tetherSonyConnected', (o) => {
      const on = !!(o && o.connected), model = o && typeof o.model === 'string' ? o.model : '';
      say((t) => `${on ? t('connected') : t('disconnected')} ${model}`.trim());
    });
    const filmStock = () => stockInput.value.trim() || 'generic';
    mountSony(root.insertBefore(el('div', { class: 'orv-tether-sony' }), status), ctx, t, say, filmStock, row);
    camSearchBtn.addEventListener('click', () => {
      ctx.action('tetherCamerasStart', { filmStock: filmStock() }).then(() => say((t) => t('searching')), failed);
    });
    camStopBtn.addEventListener('click', () => {
      ctx.action('tetherCamerasStop', {}).then(() => { kept.cams = null; camList.replaceChildren(); say((t) => t('stopped')); }, failed);
    });
    const showCams = (names) => {
      kept.cams = names;
      camList.replaceChildren(...names.map((name) => {
        const item = el('li', { class: 'orv-tether-cam' });
        const use = el('button', { type: 'button', class: 'orv-tether-cam-use' }, t('use'));
        use.addEventListener('click', () => {
          ctx.action('tetherCameraUse', { name, filmStock: filmStock() }).catch(failed);
        });
        item.append(el('span', { class: 'orv-tether-cam-name' }, name), use);
        return item;
      }));
    };
    if (kept.cams) showCams(kept.cams);
    ctx.on('_tetherCameras', (list) => {
      const names = Array.isArray(list) ? list.filter((n) => typeof n === 'string') : [];
      showCams(names);
      say((t) => `${t('cameras')}: ${names.length ? names.join(', ') : t('none')}`);
    });

    // The menu item "Captura en vivo (tether)…" calls openTether().
    // The panel lives in the library view: the menu shows that view first.
    window.openTether = () => {
      const page = window.orvPage;
      if (page && typeof page.showView === 'function' && document.getElementById('app')?.dataset.view !== 'library') {
        page.showView('library');
      }
      for (let p = el0; p; p = p.parentElement) {
        if (p.hidden) p.hidden = false;
        if (p.tagName === 'DETAILS') p.open = true;
      }
      el0.dispatchEvent(new CustomEvent('orv-panel-open', { bubbles: true, detail: { id: 'tether' } }));
      if (el0.scrollIntoView) el0.scrollIntoView({ block: 'nearest' });
      chooseBtn.focus();
    };
  },
};

// ---- Converted live view -------------------------------------------------
// The camera's live view as the native side sends it (_tetherLiveFrame: a
// Base64 JPEG, converted to a positive unless the switch is off), the switch
// "Positivo en directo" (tetherLivePreview), and the film-base eyedropper: a
// click on the picture sends its normalised point (tetherAnchorBase) and the
// measurement of the next frame comes back through _tetherBaseResult.
const LIVE_T = {
  live: { es: 'Vista en directo', en: 'Live view' },
  positive: { es: 'Positivo en directo', en: 'Live positive' },
  hint: { es: 'Pulsa sobre la película sin exponer para medir la base', en: 'Click clear film base to measure it' },
  measuring: { es: 'Midiendo la base…', en: 'Measuring the base…' },
  irregular: { es: 'irregular', en: 'uneven' },
  mesa: { es: 'Eso es la mesa de luz: pulsa sobre la película', en: 'That is the light table: click on the film' },
  oscuro: { es: 'Demasiado oscuro: pulsa sobre la película sin exponer', en: 'Too dark: click on clear film base' },
  error: { es: 'No se pudo medir la base', en: 'The base could not be measured' },
};
const BASE64_FRAME = /^[A-Za-z0-9+/]+={0,2}$/;

function mountLiveView(root, ctx) {
  const t = (k) => LIVE_T[k][ctx.lang() === 'en' ? 'en' : 'es'];
  const box = el('div', { class: 'orv-tether-liveview' });
  const img = el('img', { class: 'orv-tether-live', alt: t('live'), title: t('hint'), hidden: '' });
  const switchBox = el('input', { type: 'checkbox', class: 'orv-tether-live-positive', checked: '' });
  const label = fieldRow(t('positive'), switchBox);
  label.classList.add('orv-tether-live-switch');
  const result = el('p', { class: 'orv-tether-base-result', role: 'status', 'aria-live': 'polite' });
  box.append(label, img, result);
  root.append(box);
  switchBox.checked = kept.positive;
  if (kept.held) img.dataset.held = 'true';
  if (kept.live && !kept.held) { img.src = kept.live; img.hidden = false; }

  ctx.on('_tetherLiveFrame', (b64) => {
    if (img.dataset.held || typeof b64 !== 'string' || !BASE64_FRAME.test(b64)) return;
    img.src = kept.live = 'data:image/jpeg;base64,' + b64;
    img.hidden = false;
  });
  switchBox.addEventListener('change', () => {
    kept.positive = switchBox.checked;
    ctx.action('tetherLivePreview', { on: switchBox.checked }).catch((e) => {
      result.textContent = `${t('error')}: ${e && e.message ? e.message : e}`;
    });
  });
  img.addEventListener('click', (ev) => {
    const r = img.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return;
    const x = Math.min(1, Math.max(0, (ev.clientX - r.left) / r.width));
    const y = Math.min(1, Math.max(0, (ev.clientY - r.top) / r.height));
    result.textContent = t('measuring');
    ctx.action('tetherAnchorBase', { x, y }).catch((e) => {
      result.textContent = `${t('error')}: ${e && e.message ? e.message : e}`;
    });
  });
  const signed = (v) => (v >= 0 ? '+' : '\u2212') + Math.abs(v).toFixed(3);
  const showBase = (o) => {
    if (!o || typeof o !== 'object') return;
    kept.base = o;
    if (o.ok === true && Number.isFinite(o.dR) && Number.isFinite(o.dB)) {
      const parts = [`dR ${signed(o.dR)}`, `dB ${signed(o.dB)}`, `n ${Number(o.n) | 0}`];
      if (o.irregular) parts.push(t('irregular'));
      result.textContent = parts.join(' · ');
      result.dataset.ok = 'true';
    } else {
      result.textContent = t(['mesa', 'oscuro'].includes(o.reason) ? o.reason : 'error');
      result.dataset.ok = 'false';
    }
  };
  if (kept.base) showBase(kept.base);
  ctx.on('_tetherBaseResult', showBase);
}
