// The style sheet (tokens, theme classes, shared classes) and the appearance choices.
import './tokens.css';
import './themes.css';
import './base.css';

export * from './themes';
