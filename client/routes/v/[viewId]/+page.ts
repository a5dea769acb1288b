import { redirect } from '@sveltejs/kit';
import { isViewId } from '$ui/routes';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => {
	if (!isViewId(params.viewId)) redirect(307, '/');
};
