// Timings for the start-up and popup benchmarks. The host registers the
// handler only when it was started with ZORVI_TIMELINE set; otherwise every
// call here is a cheap no-op and nothing is recorded.

type TimelineMessage = { stage: string; at: number };
type TimelineHandler = { postMessage(message: TimelineMessage): void };
type HandlerHost = { webkit?: { messageHandlers?: Record<string, TimelineHandler | undefined> } };

function handler(): TimelineHandler | null {
	return (globalThis as HandlerHost).webkit?.messageHandlers?.zorviTimeline ?? null;
}

/** Stamps a moment on the wall clock the host's own marks use. */
export function markTimeline(stage: string): void {
	const target = handler();
	if (!target) return;
	target.postMessage({ stage, at: performance.timeOrigin + performance.now() });
}

/** Reports the page's first (contentful) paint once the engine has recorded it. */
export function reportFirstPaint(): void {
	const target = handler();
	if (!target || typeof PerformanceObserver === 'undefined') return;
	const observer = new PerformanceObserver((list) => {
		for (const entry of list.getEntries()) {
			target.postMessage({ stage: entry.name, at: performance.timeOrigin + entry.startTime });
		}
	});
	observer.observe({ type: 'paint', buffered: true });
}

/** Stamps `stage` once the frame showing what was just put on screen is drawn. */
export function markAfterPaint(stage: string): void {
	if (!handler()) return;
	requestAnimationFrame(() => requestAnimationFrame(() => markTimeline(stage)));
}
