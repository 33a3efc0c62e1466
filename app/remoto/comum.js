// Versalume's remote and stage pages: calls to the program, the PIN form and
// the live state the program pushes over a WebSocket.
'use strict';

const kRetryMs = 2000;

function el(id) { return document.getElementById(id); }

function mostrarPin(mensagem) {
  el('principal').hidden = true;
  el('entrada').hidden = false;
  el('erro-pin').textContent = mensagem || '';
  el('pin').focus();
}

async function api(method, path, body) {
  const options = {method, headers: {}, credentials: 'same-origin'};
  if (method === 'POST') {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body || {});
  }
  const resposta = await fetch(path, options);
  const dados = await resposta.json().catch(() => ({erro: 'Resposta inválida do programa.'}));
  if (resposta.status === 401) mostrarPin(dados.erro);
  if (!resposta.ok) {
    const erro = new Error(dados.erro || ('Erro ' + resposta.status));
    erro.status = resposta.status;
    throw erro;
  }
  return dados;
}

// Opens the live state's WebSocket; when it closes, waits, asks for the
// state and opens it again (the PIN form shows if the session ended).
function conectar(aoMudar) {
  const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
  ws.onmessage = (e) => aoMudar(JSON.parse(e.data));
  ws.onclose = () => setTimeout(() => retomar(aoMudar), kRetryMs);
}

function retomar(aoMudar) {
  api('GET', '/api/estado').then((estado) => {
    aoMudar(estado);
    el('entrada').hidden = true;
    el('principal').hidden = false;
    conectar(aoMudar);
  }).catch((erro) => {
    if (erro.status !== 401) setTimeout(() => retomar(aoMudar), kRetryMs);
  });
}

function iniciar(aoMudar) {
  el('form-pin').addEventListener('submit', (e) => {
    e.preventDefault();
    api('POST', '/api/entrar', {pin: el('pin').value})
      .then(() => { el('pin').value = ''; retomar(aoMudar); })
      .catch((erro) => { el('erro-pin').textContent = erro.message; });
  });
  retomar(aoMudar);
}
