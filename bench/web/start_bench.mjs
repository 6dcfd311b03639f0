// The page's thread while the browser module starts (a benchmark: it prints figures and never
// fails on them). create() on a 1280 x 720 canvas in headless Chromium (WebGL2 on SwiftShader),
// three times in one fresh browser: first with the module loaded and Chromium's program cache
// empty (a page's first visit), then on a new canvas at once after the first effect is destroyed,
// then once more after a pause of 2 s (the GPU process done with the destroyed context, whose
// teardown otherwise lands in the next create(), whichever build it is). For each: the longest
// task of the page's thread while create() runs, seen from the page as the longest wait of a task
// it queues again each time it runs; the longest gap between the page's animation frames (what a
// user sees as a frozen page); the longest task the Long Tasks API reports (it misses some tasks,
// such as the one that ends WebAssembly's compile); and create()'s own time. Given the web folder
// of another build (the build before), both are measured in one run, each round in fresh
// browsers, their order alternating:
//   node bench/web/start_bench.mjs [build dir] [other build's web dir] [rounds]
// Needs the tests' node packages (npm ci in tests/web) and a build with the browser module.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const build = path.resolve(process.argv[2] || path.join(root, 'build'));
const other = process.argv[3] ? path.resolve(process.argv[3]) : null;
const rounds = Number(process.argv[4] || 3);
const W = 1280, H = 720;

const { launch } = await import(path.join(root, 'tests/web/browser.mjs'));
const { serve } = await import(path.join(root, 'tests/web/server.mjs'));

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

// One fresh browser: two create() calls, each watched from the page itself.
async function measure(webDir) {
    const server = await serve({ '/web/': webDir, '/pages/': path.join(root, 'tests/web/pages') });
    const browser = await launch();
    try {
        const page = await browser.page();
        await page.goto(`${server.url}/pages/blank.html`);
        return await page.evaluate(async ([w, h]) => {
            const tasks = [];
            new PerformanceObserver((list) => tasks.push(...list.getEntries()))
                .observe({ type: 'longtask', buffered: true });
            const nexara = await import('/web/kelvo_nexara.mjs');
            const once = async () => {
                const canvas = document.createElement('canvas');
                canvas.width = w;
                canvas.height = h;
                document.body.append(canvas);
                let watching = true, frameGap = 0, lastFrame = performance.now();
                const frame = (t) => {
                    frameGap = Math.max(frameGap, t - lastFrame);
                    lastFrame = t;
                    if (watching) requestAnimationFrame(frame);
                };
                requestAnimationFrame(frame);
                // The page's own task, queued again each time it runs: the longest wait between
                // two runs is the longest task of the thread meanwhile.
                let taskGap = 0, lastTask = performance.now();
                const channel = new MessageChannel();
                channel.port1.onmessage = () => {
                    const now = performance.now();
                    taskGap = Math.max(taskGap, now - lastTask);
                    lastTask = now;
                    if (watching) channel.port2.postMessage(null);
                };
                channel.port2.postMessage(null);
                const t0 = performance.now();
                const fx = await nexara.create(canvas);
                const t1 = performance.now();
                watching = false;
                // The entries of the tasks that ended by now arrive in a task of their own.
                await new Promise((r) => setTimeout(r, 100));
                const inside = tasks.filter((e) => e.startTime + e.duration > t0 && e.startTime < t1);
                frameGap = Math.max(frameGap, t1 - lastFrame);
                taskGap = Math.max(taskGap, t1 - lastTask);
                fx.destroy();
                canvas.remove();
                return {
                    createMs: t1 - t0,
                    taskGapMs: taskGap,
                    frameGapMs: frameGap,
                    longestTaskMs: Math.max(0, ...inside.map((e) => e.duration)),
                };
            };
            const cold = await once();
            const atOnce = await once();
            await new Promise((r) => setTimeout(r, 2000));
            const later = await once();
            return { cold, atOnce, later };
        }, [W, H]);
    } finally {
        await browser.close();
        await server.close();
    }
}

const builds = [{ name: 'this build', dir: path.join(build, 'web'), runs: [] }];
if (other) builds.push({ name: 'the other build', dir: other, runs: [] });
for (let round = 0; round < rounds; ++round) {
    const order = round % 2 ? [...builds].reverse() : builds;
    for (const b of order) b.runs.push(await measure(b.dir));
}

const fmt = (v) => `${v.toFixed(0)} ms`;
const kinds = { cold: 'first create, cold', atOnce: 'again at once', later: 'again after 2 s' };
console.log(`create() on a ${W}x${H} canvas, headless Chromium (SwiftShader), medians of ${rounds} ` +
            'rounds in fresh browsers:');
const pick = (b, which, key) => median(b.runs.map((r) => r[which][key]));
for (const b of builds) {
    console.log(`  ${b.name} (${b.dir}):`);
    for (const which of Object.keys(kinds)) {
        console.log(`    ${kinds[which]}: longest task ${fmt(pick(b, which, 'taskGapMs'))}, ` +
                    `longest gap between frames ${fmt(pick(b, which, 'frameGapMs'))}, ` +
                    `longest long task reported ${fmt(pick(b, which, 'longestTaskMs'))}, ` +
                    `create() ${fmt(pick(b, which, 'createMs'))}`);
    }
}
if (other) {
    for (const which of Object.keys(kinds)) {
        const ratio = (key) => pick(builds[1], which, key) / Math.max(1, pick(builds[0], which, key));
        console.log(`  ${kinds[which]}: the other build's longest task / this one's ` +
                    `${ratio('taskGapMs').toFixed(1)}, longest gap between frames ` +
                    `${ratio('frameGapMs').toFixed(1)}, create() ${ratio('createMs').toFixed(2)}`);
    }
}
