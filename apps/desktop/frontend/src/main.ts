import { mount } from 'svelte';
import { connect } from './bridge';
import { installDocumentGuards } from './root/document-guards';
import Root from './root/Root.svelte';

installDocumentGuards(document);

const target = document.getElementById('app');
if (!target) throw new Error('index.html must provide #app');

mount(Root, { target, props: { transport: connect(window) } });
