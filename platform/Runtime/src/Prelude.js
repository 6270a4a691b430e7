// The JavaScript side of the host: a function of the host's natives that installs the bundle's
// API on globalThis and returns the helpers that the host calls. The build embeds this file in the
// host (Prelude.h); the host evaluates it once, before the bundle, and calls the function it yields.
(function (native) {
  'use strict';
  // Everything below that the bundle could replace later (a method of a built-in prototype, a
  // global) is taken now, before any bundle code runs, and arrays and objects that the host makes
  // are filled by definition, never by assignment, so that setters a bundle puts on a built-in
  // prototype never run here.
  const bindCall = (method) => Function.prototype.call.bind(method);
  const stringify = JSON.stringify;
  const isArray = Array.isArray;
  const getPrototypeOf = Object.getPrototypeOf;
  const setPrototypeOf = Object.setPrototypeOf;
  const ObjectPrototype = Object.prototype;
  const defineProperty = Object.defineProperty;
  const apply = Reflect.apply;
  const PromiseConstructor = Promise;
  const MapConstructor = Map;
  const mapGet = bindCall(Map.prototype.get);
  const mapSet = bindCall(Map.prototype.set);
  const mapDelete = bindCall(Map.prototype.delete);
  const ErrorConstructor = Error;
  const TypeErrorConstructor = TypeError;
  const StringConstructor = String;
  const NumberConstructor = Number;
  const isDate = native.isDate;
  // A data property, as an object literal or JSON text makes one.
  const put = (object, key, value) =>
    defineProperty(object, key, { __proto__: null, value, writable: true, enumerable: true, configurable: true });

  const consoleText = (value) => {
    if (typeof value === 'string') return value;
    if (value instanceof ErrorConstructor) return value.stack ? `${value}\n${value.stack}` : StringConstructor(value);
    if (typeof value === 'function') return `[Function ${value.name || 'anonymous'}]`;
    if (value !== null && typeof value === 'object') {
      try { return stringify(value); } catch (e) { return StringConstructor(value); }
    }
    return StringConstructor(value);
  };
  const format = (args) => {
    let text = '';
    for (let i = 0; i < args.length; i++) text += (i === 0 ? '' : ' ') + consoleText(args[i]);
    return text;
  };
  globalThis.console = {
    log() { native.write(1, format(arguments)); },
    info() { native.write(1, format(arguments)); },
    warn() { native.write(2, format(arguments)); },
    error() { native.write(2, format(arguments)); },
  };

  // Each event's listeners are a list that is replaced, never changed, so that a dispatch walks the
  // list as it was when the event arrived.
  const listeners = new MapConstructor();
  globalThis.nativeEvents = {
    addListener(name, listener) {
      if (typeof listener !== 'function') throw new TypeErrorConstructor('nativeEvents.addListener: the listener must be a function');
      const entry = { listener, removed: false };
      const list = mapGet(listeners, name) || [];
      const next = [];
      for (let i = 0; i < list.length; i++) put(next, i, list[i]);
      put(next, list.length, entry);
      mapSet(listeners, name, next);
      return {
        remove() {
          if (entry.removed) return;
          entry.removed = true;
          const list = mapGet(listeners, name) || [];
          const next = [];
          for (let i = 0; i < list.length; i++) if (list[i] !== entry) put(next, next.length, list[i]);
          if (next.length === 0) mapDelete(listeners, name); else mapSet(listeners, name, next);
        },
      };
    },
    listenerCount(name) { return (mapGet(listeners, name) || []).length; },
  };

  const components = new MapConstructor();
  globalThis.registerComponent = (name, factory) => {
    if (typeof factory !== 'function') throw new TypeErrorConstructor('registerComponent: the factory must be a function');
    mapSet(components, StringConstructor(name), factory);
  };

  globalThis.setTimeout = (callback, delay, ...args) => {
    if (typeof callback !== 'function') throw new TypeErrorConstructor('setTimeout: the callback must be a function');
    return native.setTimeout(() => apply(callback, undefined, args), NumberConstructor(delay) || 0);
  };
  globalThis.clearTimeout = (id) => { if (typeof id === 'number') native.clearTimeout(id); };
  globalThis.nativeModules = {};
  const pendingCalls = new MapConstructor();
  let lastCallId = 0;

  // What serialize answers instead of a tape when a value exceeds the limits.
  const TOO_LARGE = 1, TOO_DEEP = 2;
  const LIMIT = {};  // thrown to unwind a serialize that met a limit
  // The marks of a tape (see serialize and JSONText.h).
  const OBJECT = 0, ARRAY = 1, END = 2, NUMBER = 3, TRUE = 4, FALSE = 5, NULL = 6, SPECIAL = 7, DATE = 8;

  return {
    consoleText,
    // The value as a tape: a flat array of texts and marks that the engine's JSON.stringify
    // writes in one call and the host reads back into the value (see JSONText.h). The value is
    // read once, as the native conversion one property at a time reads it (see
    // JSEngine::fromJSEach): a date is its number, an array its length and its items up to that
    // length (undefined as null), a function, symbol or bigint is null, any other object its
    // for-in keys with their values (those that are undefined left out), and an object met again
    // inside itself is null. An object that appears in several places is read in each. More than
    // maxValues values gives TOO_LARGE, arrays and objects nested more than maxDepth levels
    // TOO_DEEP. An array longer than sliceLength comes as an array-like of tapes' texts, one per
    // slice of it, so that no text of its whole size is made on either side.
    serialize(value, maxValues, maxDepth, sliceLength) {
      let count = 0;
      let failure = 0;
      const open = { __proto__: null };  // the objects being written, by depth
      // Without a prototype, so that no setter a bundle puts on Array.prototype sees the tape.
      let tape, n;
      const begin = () => { tape = []; setPrototypeOf(tape, null); n = 0; };
      const fail = (code) => { failure = code; throw LIMIT; };
      const number = (v) => {
        if (v === v && v !== Infinity && v !== -Infinity && (v !== 0 || 1 / v > 0)) {
          tape[n++] = NUMBER;
          tape[n++] = v;
        } else {
          tape[n++] = SPECIAL;
          tape[n++] = v === 0 ? '-0' : '' + v;
        }
      };
      const write = (v, depth) => {
        if (++count > maxValues) fail(TOO_LARGE);
        switch (typeof v) {
          case 'string': tape[n++] = v; return;
          case 'number': number(v); return;
          case 'boolean': tape[n++] = v ? TRUE : FALSE; return;
          case 'object': if (v !== null) { writeObject(v, depth); return; }  // falls through for null
          default: tape[n++] = NULL;
        }
      };
      const writeItems = (v, from, to, depth) => {
        tape[n++] = ARRAY;
        for (let i = from; i < to; i++) write(v[i], depth + 1);
        tape[n++] = END;
      };
      const writeObject = (v, depth) => {
        for (let d = 0; d < depth; d++) if (open[d] === v) { tape[n++] = NULL; return; }  // a cycle
        if (isArray(v)) {
          if (depth >= maxDepth) fail(TOO_DEEP);
          open[depth] = v;
          const length = +v.length;
          if (length > maxValues - count) fail(TOO_LARGE);
          writeItems(v, 0, length, depth);
          open[depth] = undefined;
          return;
        }
        // Only an object of some other kind than plain data may be a date.
        const prototype = getPrototypeOf(v);
        if (prototype !== ObjectPrototype && prototype !== null && isDate(v)) {
          tape[n++] = DATE;
          number(+v);
          return;
        }
        if (depth >= maxDepth) fail(TOO_DEEP);
        open[depth] = v;
        tape[n++] = OBJECT;
        for (const key in v) {
          const item = v[key];
          if (item === undefined) continue;
          tape[n++] = key;
          write(item, depth + 1);
        }
        tape[n++] = END;
        open[depth] = undefined;
      };
      try {
        begin();
        if (!isArray(value)) {
          write(value, 0);
          return stringify(tape);
        }
        // A long list, slice by slice; short ones and everything else as one tape.
        count = 1;
        if (maxDepth <= 0) fail(TOO_DEEP);
        open[0] = value;
        const length = +value.length;
        if (length > maxValues - count) fail(TOO_LARGE);
        if (!(length > sliceLength)) {
          writeItems(value, 0, length, 0);
          return stringify(tape);
        }
        const slices = { __proto__: null, length: 0 };
        for (let from = 0; from < length; from += sliceLength) {
          begin();
          writeItems(value, from, from + sliceLength < length ? from + sliceLength : length, 0);
          slices[slices.length++] = stringify(tape);
        }
        return slices;
      } catch (error) {
        if (error === LIMIT) return failure;
        throw error;
      }
    },
    // Whether a value is an array, a proxy of one included (which the engine's own API does not see).
    isArray,
    // An object's for-in keys with their values, read one after another as serialize reads them,
    // those that are undefined left out: key, value, key, value, ...
    entries(object) {
      const out = { __proto__: null, length: 0 };
      for (const key in object) {
        const item = object[key];
        if (item === undefined) continue;
        out[out.length++] = key;
        out[out.length++] = item;
      }
      return out;
    },
    // An object with these keys and values (key, value, key, value, ...), each an own data property.
    makeObject(entries) {
      const object = {};
      for (let i = 0; i + 1 < entries.length; i += 2) put(object, entries[i], entries[i + 1]);
      return object;
    },
    dispatchEvent(name, hasBody, body) {
      const list = mapGet(listeners, name);
      if (!list) return;
      for (let i = 0; i < list.length; i++) {
        const entry = list[i];
        if (entry.removed) continue;  // removed by an earlier listener of this event
        try {
          if (hasBody) entry.listener(body); else entry.listener();
        } catch (error) {
          native.reportError(consoleText(error));
        }
      }
    },
    // A module's promise method: the native function checks the arguments and queues the call (or
    // throws at once); the promise waits under the call's number until the native side answers it.
    asyncMethod(native) {
      return function () {
        const id = ++lastCallId;
        // The common counts without an array of the arguments; the native side checks the count.
        switch (arguments.length) {
          case 0: native(id); break;
          case 1: native(id, arguments[0]); break;
          case 2: native(id, arguments[0], arguments[1]); break;
          default: {
            const args = [id];
            for (let i = 0; i < arguments.length; i++) put(args, i + 1, arguments[i]);
            apply(native, undefined, args);
          }
        }
        return new PromiseConstructor((resolve, reject) => { mapSet(pendingCalls, id, [resolve, reject]); });
      };
    },
    // One call answers a batch of promises, so that their reactions run in one microtask drain.
    // A target is a call's number (negative: rejected).
    answerAll(targets, values) {
      for (let i = 0; i < targets.length; i++) {
        const target = targets[i];
        const id = target < 0 ? -target : target;
        const answer = mapGet(pendingCalls, id);
        if (!answer) continue;
        mapDelete(pendingCalls, id);
        answer[target < 0 ? 1 : 0](values[i]);
      }
    },
    forgetCall(id) { mapDelete(pendingCalls, id); },
    runComponent(name, rootTag, initialProps) {
      const factory = mapGet(components, name);
      if (!factory) throw new ErrorConstructor(`the root component "${name}" has not been registered`);
      factory({ rootTag, initialProps });
    },
  };
})
