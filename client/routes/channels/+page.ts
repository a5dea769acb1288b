import { redirect } from '@sveltejs/kit';

// The list lives at "/".
export const load = () => redirect(307, '/');
