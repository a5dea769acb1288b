import { redirect } from '@sveltejs/kit';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => {
	if (!/^[0-9a-f]{64}$/.test(params.viewId)) redirect(307, '/');
};
