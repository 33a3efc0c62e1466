// The stage view: the live verse large, the next one smaller, a clock.
'use strict';

function relogio() {
  el('relogio').textContent = new Date().toLocaleTimeString('pt-BR', {hour: '2-digit', minute: '2-digit'});
}

function mostrar(estado) {
  const vivo = estado.tela === 'normal' ? estado.aoVivo : null;
  el('vivo-ref').textContent = vivo ? vivo.referencia : (estado.tela === 'normal' ? '' : 'Tela apagada');
  el('vivo-texto').textContent = vivo ? vivo.texto : '';
  el('seguinte-ref').textContent = estado.seguinte ? estado.seguinte.referencia : '';
  el('seguinte-texto').textContent = estado.seguinte ? estado.seguinte.texto : '';
}

relogio();
setInterval(relogio, 1000);
iniciar(mostrar);
