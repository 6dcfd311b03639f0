// The effect's parameters as controls, from the plug-in's own table (params()): a slider over
// each range, a list of each option's labels, in the plug-in's groups; the values kept by
// parameter name for presets (localStorage and JSON files) and for the page's address
// (#Glow=1.5&Material=Sparks), which is rewritten as the controls move so that the look can be
// shared as a link.

const kPresetsKey = 'kelvo-nexara.presets';
const kOpenGroups = new Set(['Blobs', 'Network']);

// How a value reads in the address and in files: an option by its label, a range as its
// number with at most 4 decimals.
function valueText(param, value) {
    if (param.type === 'option') return param.labels[Math.round(value)] ?? String(value);
    return String(Number(Number(value).toFixed(4)));
}

function shownValue(param, value) {
    if (param.type === 'option') return param.labels[Math.round(value)] ?? '';
    const span = param.max - param.min;
    return Number(value).toFixed(span > 20 ? 1 : span > 2 ? 2 : 3);
}

export class Controls {
    // effect: from create(); root: the element the groups go into; say(line, isError): the
    // page's status line; changed(): after any value changed.
    constructor(effect, root, say, changed) {
        this.effect = effect;
        this.root = root;
        this.say = say;
        this.changed = changed;
        this.params = effect.params();
        this.values = new Map();  // name -> number (an option's index)
        this.inputs = new Map();  // name -> { input, output }
        for (const p of this.params) this.values.set(p.name, p.default);
        this.build();
    }

    byName(name) {
        const key = String(name).toLowerCase().replace(/ /g, '_');
        return this.params.find((p) => p.name.toLowerCase() === key ||
                                       p.displayName.toLowerCase() === String(name).toLowerCase());
    }

    build() {
        this.root.replaceChildren();
        const groups = new Map();
        for (const p of this.params) {
            if (!groups.has(p.group)) {
                const details = document.createElement('details');
                details.open = kOpenGroups.has(p.group);
                const summary = document.createElement('summary');
                summary.textContent = p.group;
                details.append(summary);
                groups.set(p.group, details);
                this.root.append(details);
            }
            groups.get(p.group).append(this.control(p));
        }
    }

    control(p) {
        const row = document.createElement('div');
        row.className = 'control';
        row.title = p.help;
        const head = document.createElement('label');
        head.className = 'head';
        const id = 'param-' + p.name;
        head.htmlFor = id;
        const name = document.createElement('span');
        name.textContent = p.displayName;
        const output = document.createElement('output');
        output.htmlFor = id;
        head.append(name, output);
        let input;
        if (p.type === 'option') {
            input = document.createElement('select');
            p.labels.forEach((label, i) => input.append(new Option(label, String(i))));
        } else {
            input = document.createElement('input');
            input.type = 'range';
            input.min = String(p.min);
            input.max = String(p.max);
            input.step = 'any';  // the plug-in's values as they are, never snapped to a grid
        }
        input.id = id;
        input.dataset.name = p.name;
        input.addEventListener('input', () => this.set(p.name, Number(input.value), 'control'));
        const help = document.createElement('p');
        help.className = 'help';
        help.textContent = p.help;
        row.append(head, input, help);
        this.inputs.set(p.name, { input, output });
        this.show(p, this.values.get(p.name));
        return row;
    }

    show(p, value) {
        const { input, output } = this.inputs.get(p.name) ?? {};
        if (!input) return;
        input.value = String(p.type === 'option' ? Math.round(value) : value);
        output.value = shownValue(p, value);
    }

    // One value by name or display name: a number (an option's index) or an option's label.
    // Null when set, else why not (the effect's own words).
    set(name, value, from = 'script') {
        const p = this.byName(name);
        if (!p) return `no parameter '${name}'`;
        const refused = this.effect.setParam(p.name, value);
        if (refused) return refused;
        let number = Number(value);
        if (p.type === 'option' && !(Number.isInteger(number) && p.labels[number] !== undefined))
            number = p.labels.findIndex((l) => l.toLowerCase() === String(value).toLowerCase());
        this.values.set(p.name, number);
        if (from !== 'control') this.show(p, number);
        else this.inputs.get(p.name).output.value = shownValue(p, number);
        this.changed();
        return null;
    }

    // Every value from an object by parameter name; what is refused is said in one line and
    // the rest still applies. `fromDefaults` first puts every control back to its default.
    apply(values, what, fromDefaults = false) {
        if (fromDefaults) this.reset(false);
        const refused = [];
        for (const [name, value] of Object.entries(values)) {
            const why = this.set(name, value);
            if (why) refused.push(why);
        }
        if (refused.length) this.say(`${what}: ${refused.join('; ')}`, true);
        return refused.length === 0;
    }

    reset(announce = true) {
        for (const p of this.params) this.set(p.name, p.default);
        if (announce) this.say('Every control is back to its default');
    }

    // The values by parameter name: an option by its label.
    snapshot() {
        const out = {};
        for (const p of this.params) {
            const v = this.values.get(p.name);
            out[p.name] = p.type === 'option' ? p.labels[Math.round(v)] : v;
        }
        return out;
    }

    // The address's part: the values that differ from the defaults.
    hash() {
        const parts = [];
        for (const p of this.params) {
            const v = this.values.get(p.name);
            if (valueText(p, v) === valueText(p, p.default)) continue;
            parts.push(encodeURIComponent(p.name) + '=' + encodeURIComponent(valueText(p, v)));
        }
        return parts.join('&');
    }

    // The look in an address's hash ("Glow=1.5&Material=Sparks"), over the defaults.
    applyHash(hash) {
        const text = hash.replace(/^#/, '');
        const values = {};
        for (const [name, value] of new URLSearchParams(text)) values[name] = value;
        return this.apply(values, 'the address', true);
    }
}

// Presets kept in the browser, by name.
export class Presets {
    constructor(storage = globalThis.localStorage) {
        this.storage = storage;
    }

    all() {
        try {
            const saved = JSON.parse(this.storage.getItem(kPresetsKey) || '{}');
            return saved && typeof saved === 'object' ? saved : {};
        } catch {
            return {};
        }
    }

    save(name, values) {
        const saved = this.all();
        saved[name] = values;
        this.storage.setItem(kPresetsKey, JSON.stringify(saved));
    }

    remove(name) {
        const saved = this.all();
        delete saved[name];
        this.storage.setItem(kPresetsKey, JSON.stringify(saved));
    }
}

// A preset file: the values by parameter name, as hosts store them, with the plug-in's name.
export function presetFile(name, values) {
    return JSON.stringify({ plugin: 'Kelvo Nexara', name, parameters: values }, null, 2) + '\n';
}

// The values of a preset file: its "parameters" object, or a plain object of names and values.
export function readPresetFile(text) {
    const data = JSON.parse(text);
    if (!data || typeof data !== 'object' || Array.isArray(data))
        throw new Error('it is not an object of parameter names and values');
    const values = data.parameters && typeof data.parameters === 'object' ? data.parameters : data;
    const out = {};
    for (const [name, value] of Object.entries(values)) {
        if (name === 'plugin' || name === 'name') continue;
        if (typeof value !== 'number' && typeof value !== 'string')
            throw new Error(`the value of '${name}' is neither a number nor a label`);
        out[name] = value;
    }
    return { name: typeof data.name === 'string' ? data.name : '', values: out };
}
