export * from './draft';
export * from './env';
export * from './envtext';
export * from './generator';
export * from './paste';
export * from './state';
