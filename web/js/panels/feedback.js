// Feedback panel of the library view: a comment to the makers (kind, message,
// name) and the check for a newer version. The version's notes come from the
// network: they only ever go in as text.
import { fieldRow, buttonRow, rowHeading } from '../ui/row.js';
const TEXT = {
  heading: { es: 'Comentarios', en: 'Feedback' },
  tipo: { es: 'Tipo', en: 'Kind' },
  otro: { es: 'otro', en: 'other' },
  error: { es: 'error', en: 'bug' },
  idea: { es: 'idea', en: 'idea' },
  mensaje: { es: 'Mensaje', en: 'Message' },
  nombre: { es: 'Nombre (opcional)', en: 'Name (optional)' },
  send: { es: 'Enviar', en: 'Send' },
  sending: { es: 'Enviando…', en: 'Sending…' },
  sent: { es: 'Enviado. ¡Gracias!', en: 'Sent. Thank you!' },
  empty: { es: 'Escribe un mensaje', en: 'Write a message' },
  notSent: { es: 'No se pudo enviar', en: 'Could not send' },
  check: { es: 'Buscar actualización', en: 'Check for updates' },
  checking: { es: 'Buscando…', en: 'Checking…' },
  upToDate: { es: 'Tienes la última versión', en: 'You have the latest version' },
  noCheck: { es: 'No se pudo comprobar', en: 'Could not check' },
  newer: { es: 'Nueva versión: ', en: 'New version: ' },
  current: { es: ' (tienes ', en: ' (you have ' },
  important: { es: 'Importante', en: 'Important' },
  download: { es: 'Descargar', en: 'Download' },
  noOpen: { es: 'No se pudo abrir la descarga', en: 'Could not open the download' },
  mailTo: { es: 'O escribe a', en: 'Or write to' },
  mail: { es: 'Escribir un correo', en: 'Write an e-mail' },
  copyAddress: { es: 'Copiar dirección', en: 'Copy address' },
  copied: { es: 'Dirección copiada', en: 'Address copied' },
  subject: { es: 'ORV — consulta', en: 'ORV — question' },
};

function t(ctx, key) {
  const e = TEXT[key];
  return ctx.lang() === 'en' ? e.en : e.es;
}

// The feedback reply in words. A failed send rejects with its error text.
export function describeFeedback(ctx, reply, failure) {
  if (failure === 'vacio') return t(ctx, 'empty');
  if (failure !== undefined) return t(ctx, 'notSent');
  return reply && reply.ok === true ? t(ctx, 'sent') : t(ctx, 'notSent');
}

// The version reply in words (the notes are shown apart, as text).
export function describeVersion(ctx, reply) {
  if (!reply || reply.ok !== true) return t(ctx, 'noCheck');
  if (reply.hay !== true) return t(ctx, 'upToDate');
  return t(ctx, 'newer') + String(reply.version) + t(ctx, 'current') + String(reply.actual) + ')';
}

function button(action, text) {
  const b = document.createElement('button');
  b.type = 'button';
  b.dataset.action = action;
  b.textContent = text;
  return b;
}

function status(role) {
  const out = document.createElement('div');
  out.className = 'panel-reply';
  out.dataset.role = role;
  out.setAttribute('role', 'status');
  return out;
}

function field(labelText, input, wide) { return fieldRow(labelText, input, { wide }); }

export default {
  id: 'feedback',
  title: { es: 'Comentarios y versión', en: 'Feedback and version' },
  view: 'library',
  mount(el, ctx) {
    const tipo = document.createElement('select');
    tipo.dataset.role = 'tipo';
    for (const k of ['otro', 'error', 'idea']) {
      const opt = document.createElement('option');
      opt.value = k;
      opt.textContent = t(ctx, k);
      tipo.appendChild(opt);
    }
    const mensaje = document.createElement('textarea');
    mensaje.dataset.role = 'mensaje';
    mensaje.rows = 4;
    const nombre = document.createElement('input');
    nombre.type = 'text';
    nombre.dataset.role = 'nombre';

    const send = button('enviarFeedback', t(ctx, 'send'));
    const sendOut = status('feedbackReply');

    send.addEventListener('click', async () => {
      send.disabled = true;
      sendOut.textContent = t(ctx, 'sending');
      try {
        const reply = await ctx.action('enviarFeedback', {
          tipo: tipo.value, mensaje: mensaje.value, nombre: nombre.value,
        });
        sendOut.textContent = describeFeedback(ctx, reply);
        if (reply && reply.ok === true) mensaje.value = '';
      } catch (e) {
        sendOut.textContent = describeFeedback(ctx, null, e && e.message !== undefined ? e.message : String(e));
      } finally {
        send.disabled = false;
      }
    });

    const check = button('comprobarVersion', t(ctx, 'check'));
    const checkOut = status('versionReply');
    const notes = document.createElement('p');
    notes.dataset.role = 'notas';
    const download = button('abrirDescarga', t(ctx, 'download'));
    download.hidden = true;

    check.addEventListener('click', async () => {
      check.disabled = true;
      download.hidden = true;
      notes.textContent = '';
      checkOut.textContent = t(ctx, 'checking');
      try {
        const reply = await ctx.action('comprobarVersion', {});
        checkOut.textContent = describeVersion(ctx, reply);
        if (reply && reply.hay === true) {
          const text = ctx.lang() === 'en' && reply.notasEn ? reply.notasEn : reply.notas;
          notes.textContent = (reply.importante === true ? t(ctx, 'important') + ': ' : '') + String(text || '');
          download.hidden = reply.puedeDescargar !== true;
        }
      } catch (e) {
        checkOut.textContent = t(ctx, 'noCheck');
      } finally {
        check.disabled = false;
      }
    });
    download.addEventListener('click', async () => {
      const reply = await ctx.action('abrirDescarga', {}).catch(() => null);
      if (!reply || reply.ok !== true) checkOut.textContent = t(ctx, 'noOpen');
    });

    // The address the program's mail goes to, when the build names one: a
    // new mail in the user's mail program (with the message written so
    // far), or the address copied.
    const address = typeof window.__ORV_SOPORTE__ === 'string' ? window.__ORV_SOPORTE__ : '';
    const mailRow = document.createElement('div');
    mailRow.className = 'feedback-mail';
    mailRow.hidden = !address;
    const addr = document.createElement('span');
    addr.dataset.role = 'address';
    addr.textContent = `${t(ctx, 'mailTo')} ${address}`;
    const mail = button('openMailto', t(ctx, 'mail'));
    mail.addEventListener('click', () => {
      ctx.action('openMailto', { to: address, subject: t(ctx, 'subject'), body: mensaje.value }).catch(() => {});
    });
    const copy = button('copyToClipboard', t(ctx, 'copyAddress'));
    copy.addEventListener('click', () => {
      ctx.action('copyToClipboard', { text: address }).then(() => { sendOut.textContent = t(ctx, 'copied'); }, () => {});
    });
    mailRow.append(addr, buttonRow(mail, copy));

    const heading = rowHeading('');
    heading.textContent = t(ctx, 'heading');
    el.append(heading, field(t(ctx, 'tipo'), tipo), field(t(ctx, 'mensaje'), mensaje, true), field(t(ctx, 'nombre'), nombre),
      buttonRow(send), sendOut, mailRow, buttonRow(check, download), checkOut, notes);
  },
};
