// The remote page: search as one types, tap to preview, send live, step,
// blank, the roteiro; every change comes back as the live state.
'use strict';

const kSearchDelayMs = 150;
const kTelas = {normal: '', fundo: '(tela de fundo)', preta: '(tela preta)'};
let buscaAtual = 0;
let esperaBusca = null;

function mostrarErro(erro) { el('erro').textContent = erro ? erro.message : ''; }

function acao(path, body) {
  return api('POST', path, body).then((estado) => { mostrarErro(null); mostrar(estado); }).catch(mostrarErro);
}

function item(lista, referencia, texto, aoTocar, extra) {
  const li = document.createElement('li');
  const botao = document.createElement('button');
  botao.className = 'item';
  const ref = document.createElement('strong');
  ref.textContent = referencia;
  botao.append(ref, ' ', texto || '');
  botao.addEventListener('click', aoTocar);
  li.append(botao);
  if (extra) li.append(extra);
  lista.append(li);
}

function slide(prefixo, s) {
  el(prefixo + '-ref').textContent = s ? s.referencia : '—';
  el(prefixo + '-texto').textContent = s ? s.texto : '';
}

function mostrar(estado) {
  slide('vivo', estado.aoVivo);
  slide('previa', estado.proximo);
  el('tela').textContent = kTelas[estado.tela] || '';
  el('fundo').classList.toggle('ativo', estado.tela === 'fundo');
  el('preta').classList.toggle('ativo', estado.tela === 'preta');
  el('aviso').textContent = estado.console ? '' : 'O console do operador está fechado.';
  const roteiro = el('roteiro');
  roteiro.replaceChildren();
  estado.roteiro.forEach((referencia, linha) => {
    const aoVivo = document.createElement('button');
    aoVivo.textContent = 'Ao vivo';
    aoVivo.className = 'lateral';
    aoVivo.addEventListener('click', () => acao('/api/roteiro', {linha, aoVivo: true}));
    item(roteiro, referencia, '', () => acao('/api/roteiro', {linha}), aoVivo);
    if (linha === estado.roteiroAtual) roteiro.lastChild.classList.add('atual');
  });
  el('secao-roteiro').hidden = estado.roteiro.length === 0;
}

function buscar() {
  const texto = el('busca').value.trim();
  const pedido = ++buscaAtual;
  api('GET', '/api/buscar?texto=' + encodeURIComponent(texto)).then((r) => {
    if (pedido !== buscaAtual) return;  // a later search is on its way
    const lista = el('resultados');
    lista.replaceChildren();
    r.resultados.forEach((v) => item(lista, v.referencia, v.texto, () => acao('/api/previa', {referencia: v.referencia})));
    el('situacao').textContent = texto === '' ? '' :
      r.total === 1 ? '1 versículo' : r.total + ' versículos' + (r.total > r.resultados.length ? ' (os primeiros ' + r.resultados.length + ')' : '');
  }).catch((erro) => {
    if (pedido !== buscaAtual) return;
    el('resultados').replaceChildren();
    el('situacao').textContent = erro.message;
  });
}

el('busca').addEventListener('input', () => {
  clearTimeout(esperaBusca);
  esperaBusca = setTimeout(buscar, kSearchDelayMs);
});
el('projetar').addEventListener('click', () => acao('/api/projetar'));
el('proximo').addEventListener('click', () => acao('/api/proximo'));
el('anterior').addEventListener('click', () => acao('/api/anterior'));
el('fundo').addEventListener('click', () => acao('/api/fundo'));
el('preta').addEventListener('click', () => acao('/api/preta'));
iniciar(mostrar);
