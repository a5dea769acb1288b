// The pages run inside the desktop host's web view from files stored in the
// program: there is no server to render them, so everything renders here.
export const ssr = false;
export const prerender = false;
export const trailingSlash = 'never';
