import { mount } from 'svelte';
import { connect } from './bridge';
import { allowsContextMenu } from './root/context-menu';
import Root from './root/Root.svelte';

// Text fields and revealed secrets keep the web view's copy-and-paste menu; nothing else has one.
document.addEventListener('contextmenu', (e) => {
  if (!allowsContextMenu(e.target)) e.preventDefault();
});

const target = document.getElementById('app');
if (!target) throw new Error('index.html must provide #app');

mount(Root, { target, props: { transport: connect(window) } });
