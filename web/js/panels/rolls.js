// web/js/panels/rolls.js — the roll of the selected photo: its name, its
// reference frame, its pooled colour, emulsion profiles and the photo's
// conversion settings. Calls actions and shows what they answer (a refused
// request in words of its error code); data is always written as text.
import { applyToRoll, heldConv, writeConv } from '../convLane.js';
import { sliderRow, fieldRow, buttonRow, rowHeading } from '../ui/row.js';

const T = {
  rollName: { es: 'Carrete', en: 'Roll' },
  assign: { es: 'Asignar', en: 'Assign' },
  film: { es: 'Película', en: 'Film' },
  reference: { es: 'Esta foto es la referencia del carrete', en: 'This photo is the roll reference' },
  sync: { es: 'sincronizar exposición', en: 'sync exposure' },
  recalc: { es: 'Recalcular color', en: 'Recalculate colour' },
  frames: { es: 'fotogramas', en: 'frames' },
  needFrames: { es: 'Un carrete necesita al menos {min} fotogramas para reunir su color; este tiene {n}.',
                en: 'A roll needs at least {min} frames to pool its colour; this one has {n}.' },
  needUsable: { es: 'Solo {k} de sus {n} fotogramas se pudieron usar (los demás faltan o no tienen color); un carrete necesita al menos {min}.',
                en: 'Only {k} of its {n} frames could be used (the others are missing or have no colour); a roll needs at least {min}.' },
  profiles: { es: 'Perfiles de emulsión', en: 'Emulsion profiles' },
  saveAs: { es: 'Guardar perfil', en: 'Save profile' },
  apply: { es: 'Aplicar', en: 'Apply' },
  remove: { es: 'Borrar', en: 'Delete' },
  profileName: { es: 'Nombre del perfil', en: 'Profile name' },
  exposure: { es: 'Exposición', en: 'Exposure' },
  warmth: { es: 'Calidez', en: 'Warmth' },
  red: { es: 'Rojo', en: 'Red' },
  blue: { es: 'Azul', en: 'Blue' },
  noPhoto: { es: 'Elige una foto', en: 'Choose a photo' },
  refOf: { es: 'Referencia', en: 'Reference' },
  noRef: { es: 'Sin referencia', en: 'No reference' },
  damagedRef: { es: 'La referencia guardada de este carrete está dañada y no se usa: sus fotos se convierten como un carrete sin referencia. Vuelve a fijarla, o quítala, en el panel Carrete.',
                en: "This roll's stored reference is damaged and is not used: its photos convert as a roll without a reference. Set it again, or remove it, in the Roll panel." },
  unreadableRefs: { es: 'Las referencias de carrete guardadas no se pudieron leer (el archivo queda como {file}): si este carrete tenía una, ya no se usa. Vuelve a fijarla con una de sus fotos.',
                    en: 'The stored roll references could not be read (the file is kept as {file}): if this roll had one, it is no longer used. Set it again from one of its photos.' },
  damagedProfile: { es: 'dañado', en: 'damaged' },
  damagedProfileNote: { es: 'Este perfil está dañado y no se puede aplicar: bórralo y vuelve a guardarlo desde una foto del carrete.',
                        en: 'This profile is damaged and cannot be applied: delete it and save it again from a photo of the roll.' },
  removeRef: { es: 'Quitar la referencia', en: 'Remove the reference' },
  setRefAgain: { es: 'Fijar esta foto como referencia', en: 'Set this photo as the reference' },
  saveFailed: { es: 'No se pudo guardar', en: 'Could not save' },
  conversion: { es: 'Conversión de esta foto', en: 'Conversion of this photo' },
  convToRoll: { es: 'Dar esta conversión a todo el carrete', en: 'Give this conversion to the whole roll' },
  convRollDone: { es: 'Conversión dada a {n} fotos', en: 'Conversion given to {n} photos' },
};

// Texts of the error codes the roll actions answer.
const ERRORS = {
  not_found: { es: 'Foto no encontrada', en: 'Photo not found' },
  no_roll: { es: 'La foto no tiene carrete', en: 'The photo has no roll' },
  not_density: { es: 'Solo para negativos del motor de densidad', en: 'Only for density-engine negatives' },
  es_positivo: { es: 'La foto es un positivo', en: 'The photo is a positive' },
  original_missing: { es: 'Falta el original', en: 'The original is missing' },
  analysis_failed: { es: 'No se pudo analizar el negativo', en: 'The negative could not be analysed' },
  no_reference: { es: 'El carrete no tiene referencia', en: 'The roll has no reference' },
  no_name: { es: 'Falta el nombre', en: 'The name is missing' },
  no_profile: { es: 'No hay un perfil con ese nombre', en: 'No profile has that name' },
  profile_damaged: { es: 'Este perfil está dañado y no se puede aplicar', en: 'This profile is damaged and cannot be applied' },
  datos: { es: 'Datos no válidos', en: 'Invalid data' },
};

const FAILURE_COLOUR = '#e07a6a';  // the page's colour for a failure

// The four settings of the photo's conversion the panel shows.
const SLIDERS = ['exposure', 'warmth', 'red', 'blue'];

function el(tag, attrs = {}, text) {
  const n = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) n.setAttribute(k, v);
  if (text !== undefined) n.textContent = text;
  return n;
}

export default {
  id: 'rolls',
  title: { es: 'Carrete', en: 'Roll' },
  view: 'library',
  mount(el0, ctx) {
    const L = () => (ctx.lang() === 'en' ? 'en' : 'es');
    const t = (k) => T[k][L()];
    // Actions reject with the reply's error code.
    const sayError = (node, e) => {
      const code = e && e.message ? e.message : String(e);
      node.textContent = (ERRORS[code] || { es: code, en: code })[L()];
    };
    const guarded = (node, work) => async (...args) => {
      try { await work(...args); } catch (e) { sayError(node, e); }
    };
    const root = el('div', { class: 'orv-panel-rolls' });
    const status = el('p', { class: 'orv-rolls-status', role: 'status' });

    // Roll name and film, assigned to every selected photo.
    const rollInput = el('input', { type: 'text', maxlength: '120', 'aria-label': t('rollName') });
    const filmInput = el('input', { type: 'text', maxlength: '120', 'aria-label': t('film') });
    const assignBtn = el('button', { type: 'button' }, t('assign'));
    assignBtn.addEventListener('click', guarded(status, async () => {
      const ids = ctx.selection();
      if (!ids.length) { status.textContent = t('noPhoto'); return; }
      const roll = rollInput.value;
      const reply = await ctx.action('asignarCarrete', { ids, roll, pelicula: filmInput.value });
      status.textContent = `${t('rollName')}: ${roll.trim()} (${reply.n})`;
      await ctx.refresh();
      await refreshInfo();
    }));

    // The reference of the roll.
    const refBox = el('input', { type: 'checkbox', id: 'orv-rolls-ref' });
    const syncBox = el('input', { type: 'checkbox', id: 'orv-rolls-sync' });
    const refInfo = el('p', { class: 'orv-rolls-ref' });
    // A damaged stored reference: said in words, with the two ways out
    // beside it (this photo as the reference, or none).
    const damagedNote = el('p', { class: 'orv-rolls-ref-damaged', role: 'alert' });
    damagedNote.style.color = FAILURE_COLOUR;
    const setAgainBtn = el('button', { type: 'button', class: 'orv-rolls-ref-set' }, t('setRefAgain'));
    const removeRefBtn = el('button', { type: 'button', class: 'orv-rolls-ref-remove' }, t('removeRef'));
    const damagedBox = el('div', { class: 'orv-rolls-damaged' });
    damagedBox.append(damagedNote, buttonRow(setAgainBtn, removeRefBtn));
    damagedBox.hidden = true;
    function showDamaged(on) {
      damagedBox.hidden = !on;
      damagedNote.textContent = on ? t('damagedRef') : '';
    }
    // The references file that could not be read at launch: any roll's
    // reference may have gone with it, so a roll without one says so.
    const unreadableNote = el('p', { class: 'orv-rolls-refs-unreadable', role: 'alert' });
    unreadableNote.style.color = FAILURE_COLOUR;
    unreadableNote.hidden = true;
    function showUnreadable(file) {
      unreadableNote.hidden = file === null;
      unreadableNote.textContent = file === null ? '' : t('unreadableRefs').replace('{file}', file);
    }
    async function refreshInfo() {
      const photo = ctx.current();
      if (!photo) { refInfo.textContent = t('noPhoto'); refBox.checked = false; showDamaged(false); showUnreadable(null); return; }
      let info;
      try {
        info = await ctx.action('rollReferenceInfo', { photoId: photo.id });
      } catch (e) {
        refBox.checked = false;
        return sayError(refInfo, e);
      }
      const now = ctx.current();
      if (!now || now.id !== photo.id) return;  // another photo was chosen meanwhile
      refBox.checked = !!info.active && info.refPhotoId === photo.id;
      showDamaged(info.damaged === true);
      showUnreadable(info.unreadableFile === true && typeof info.file === 'string' ? info.file : null);
      if (info.damaged === true) {
        refInfo.textContent = `${t('refOf')} (${info.roll}): ${typeof info.refName === 'string' ? info.refName : ''}`;
      } else if (info.active) {
        syncBox.checked = !!info.syncExposure;
        refInfo.textContent = `${t('refOf')} (${info.roll}): ${info.refName}`;
      } else {
        refInfo.textContent = t('noRef');
      }
    }
    async function setReference() {
      const photo = ctx.current();
      if (!photo) return;
      status.textContent = '';
      try {
        if (refBox.checked) await ctx.action('setRollReference', { photoId: photo.id, syncExposure: syncBox.checked ? 1 : 0 });
        else await ctx.action('clearRollReference', { photoId: photo.id });
        // Every photo of the roll now converts from (or without) the reference.
        await ctx.refresh();
      } catch (e) {
        sayError(status, e);
      }
      await refreshInfo();
    }
    refBox.addEventListener('change', setReference);
    setAgainBtn.addEventListener('click', () => { refBox.checked = true; return setReference(); });
    removeRefBtn.addEventListener('click', () => { refBox.checked = false; return setReference(); });
    syncBox.addEventListener('change', () => { if (refBox.checked) setReference(); });

    // The pooled colour: how many frames it pooled, or why there is none.
    const count = (v) => String(Number.isFinite(v) ? v : 0);
    const recalcText = (reply) => {
      const n = reply && Number.isFinite(reply.fotogramas) ? reply.fotogramas : 0;
      if (n > 0 || !reply) return `${n} ${t('frames')}`;
      const fill = (key) => t(key).replace('{min}', count(reply.minimo)).replace('{n}', count(reply.negativos))
        .replace('{k}', count(reply.legibles));
      if (reply.motivo === 'sin_carrete') return ERRORS.no_roll[L()];
      if (reply.motivo === 'pocos_fotogramas') return fill('needFrames');
      if (reply.motivo === 'pocos_legibles') return fill('needUsable');
      return `${n} ${t('frames')}`;
    };
    const recalcBtn = el('button', { type: 'button' }, t('recalc'));
    const recalcOut = el('span', { class: 'orv-rolls-frames' });
    recalcBtn.addEventListener('click', guarded(status, async () => {
      const photo = ctx.current();
      if (!photo) return;
      recalcBtn.disabled = true;
      try {
        const reply = await ctx.action('recalcRollColor', { roll: typeof photo.roll === 'string' ? photo.roll : '' });
        recalcOut.textContent = recalcText(reply);
        recalcOut.dataset.roll = typeof photo.roll === 'string' ? photo.roll : '';
        await ctx.refresh();
      } finally {
        recalcBtn.disabled = false;
      }
    }));

    // Emulsion profiles.
    const profileList = el('select', { 'aria-label': t('profiles') });
    // The page's host shows no script prompts: the name is typed here.
    const profileName = el('input', { type: 'text', maxlength: '120', 'aria-label': t('profileName') });
    const saveBtn = el('button', { type: 'button' }, t('saveAs'));
    const applyBtn = el('button', { type: 'button' }, t('apply'));
    const deleteBtn = el('button', { type: 'button' }, t('remove'));
    async function refreshProfiles(chosen) {
      const reply = await ctx.action('listEmulsionProfiles', {});
      const keep = chosen === undefined ? profileList.value : chosen;
      profileList.replaceChildren();
      for (const p of reply.profiles || []) {
        if (!p || typeof p.name !== 'string') continue;
        const damaged = p.damaged === true;
        const option = el('option', { value: p.name }, damaged ? `${p.name} — ${t('damagedProfile')}` : p.name);
        if (damaged) option.dataset.damaged = '1';
        profileList.append(option);
      }
      if ([...profileList.options].some((o) => o.value === keep)) profileList.value = keep;
      showProfileDamage();
    }
    // A damaged profile stays listed (so it can be deleted) and says why it
    // cannot be applied while it is the one chosen.
    const profileNote = el('p', { class: 'orv-rolls-profile-damaged', role: 'alert' });
    profileNote.style.color = FAILURE_COLOUR;
    profileNote.hidden = true;
    function showProfileDamage() {
      const chosen = profileList.selectedOptions[0];
      const damaged = !!chosen && chosen.dataset.damaged === '1';
      profileNote.hidden = !damaged;
      profileNote.textContent = damaged ? t('damagedProfileNote') : '';
    }
    profileList.addEventListener('change', showProfileDamage);
    saveBtn.addEventListener('click', guarded(status, async () => {
      const photo = ctx.current();
      if (!photo) { status.textContent = t('noPhoto'); return; }
      const reply = await ctx.action('saveEmulsionProfile', { photoId: photo.id, name: profileName.value, syncExposure: syncBox.checked ? 1 : 0 });
      status.textContent = `${reply.name} (${reply.count})`;
      profileName.value = '';
      await refreshProfiles(reply.name);
    }));
    // Two profiles may share a name (a damaged one kept beside a whole one):
    // the chosen option says which of them the photographer means.
    const chosenDamaged = () => !!profileList.selectedOptions[0] && profileList.selectedOptions[0].dataset.damaged === '1';
    applyBtn.addEventListener('click', guarded(status, async () => {
      const photo = ctx.current();
      if (!photo || !profileList.value) return;
      if (chosenDamaged()) { status.textContent = ERRORS.profile_damaged[L()]; return; }
      const reply = await ctx.action('applyEmulsionProfile', { photoId: photo.id, name: profileList.value });
      status.textContent = `${reply.profile} → ${reply.roll} (${Array.isArray(reply.ids) ? reply.ids.length : 0})`;
      await ctx.refresh();
      await refreshInfo();
    }));
    deleteBtn.addEventListener('click', guarded(status, async () => {
      if (!profileList.value) return;
      await ctx.action('deleteEmulsionProfile', { name: profileList.value, damaged: chosenDamaged() ? 1 : 0 });
      await refreshProfiles('');
    }));

    // Conversion settings of the photo.
    const sliders = {};
    // Each slider changes its own setting, down the settings' one lane.
    const writeSetting = (key) => guarded(status, async (v) => {
      const photo = ctx.current();
      if (!photo) return;
      await writeConv(ctx.action, photo.id, (set) => Object.assign({}, set, { [key]: v }));
    });
    const sliderRows = SLIDERS.map((key) => {
      const row = sliderRow({ label: t(key), key, min: -100, max: 100, step: 1, neutral: 0, onChange: writeSetting(key) });
      row.input.classList.add('orv-rolls-slider');
      sliders[key] = row;
      return row.el;
    });
    // The photo's whole conversion (every setting, the develop view's
    // Conversion group included) to every photo of its roll.
    const toRollBtn = el('button', { type: 'button', class: 'orv-rolls-conv-roll' }, t('convToRoll'));
    toRollBtn.addEventListener('click', guarded(status, async () => {
      const photo = ctx.current();
      if (!photo) return;
      const roll = typeof photo.roll === 'string' ? photo.roll : '';
      if (!roll) { status.textContent = ERRORS.no_roll[L()]; return; }
      const n = await applyToRoll(ctx.action, photo.id, roll);
      status.textContent = t('convRollDone').replace('{n}', String(n));
    }));
    function showSettings() {
      const held = heldConv(ctx.current());
      // What the last recalculation said is about its roll only.
      const roll = ctx.current() && typeof ctx.current().roll === 'string' ? ctx.current().roll : null;
      if (recalcOut.textContent && recalcOut.dataset.roll !== roll) recalcOut.textContent = '';
      for (const k of SLIDERS) sliders[k].set(held[k]);
      // A name or a film being typed is kept.
      const photo = ctx.current();
      if (document.activeElement !== rollInput) rollInput.value = photo && typeof photo.roll === 'string' ? photo.roll : '';
      if (document.activeElement !== filmInput) {
        filmInput.value = photo && typeof photo.pelicula === 'string' ? photo.pelicula : '';
      }
    }

    // Failed saves of any store are shown; a later good save clears the note.
    ctx.on('_orvGuardadoFallido', (what, words) => {
      const said = words && typeof words === 'object' ? words[L()] : null;
      status.textContent = `${t('saveFailed')}: ${typeof said === 'string' ? said : String(what)}`;
    });
    ctx.on('_orvGuardadoOK', () => { if (status.textContent.startsWith(t('saveFailed'))) status.textContent = ''; });
    ctx.on('_orvCarreteColorListo', () => { refreshInfo(); });

    root.append(
      fieldRow(t('rollName'), rollInput), fieldRow(t('film'), filmInput), buttonRow(assignBtn),
      rowHeading(t('refOf')), fieldRow(t('reference'), refBox), fieldRow(t('sync'), syncBox), refInfo, damagedBox, unreadableNote,
      buttonRow(recalcBtn, recalcOut),
      rowHeading(t('profiles')), fieldRow(t('profileName'), profileName), buttonRow(saveBtn),
      fieldRow(t('profiles'), profileList), profileNote, buttonRow(applyBtn, deleteBtn),
      rowHeading(t('conversion')), ...sliderRows, buttonRow(toRollBtn), status,
    );
    el0.append(root);

    // The host calls update() when the catalog, the selection or the current photo changes.
    this.update = () => { showSettings(); return refreshInfo(); };
    showSettings();
    refreshInfo();
    refreshProfiles().catch((e) => sayError(status, e));
  },
};
