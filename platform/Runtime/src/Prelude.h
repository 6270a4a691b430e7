#pragma once
// The JavaScript side of the host: a function of the host's natives that installs the bundle's
// API on globalThis and returns the helpers that the host calls.

namespace platform {

inline constexpr char kPreludeSource[] = R"JS((function (native) {
  'use strict';
  const describe = (value) => {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return value.stack ? `${value}\n${value.stack}` : String(value);
    if (typeof value === 'function') return `[Function ${value.name || 'anonymous'}]`;
    if (value !== null && typeof value === 'object') {
      try { return JSON.stringify(value); } catch (e) { return String(value); }
    }
    return String(value);
  };
  const format = (args) => args.map(describe).join(' ');
  globalThis.console = {
    log: (...args) => native.write(1, format(args)),
    info: (...args) => native.write(1, format(args)),
    warn: (...args) => native.write(2, format(args)),
    error: (...args) => native.write(2, format(args)),
  };

  const listeners = new Map();
  globalThis.nativeEvents = {
    addListener(name, listener) {
      if (typeof listener !== 'function') throw new TypeError('nativeEvents.addListener: the listener must be a function');
      const entry = { listener };
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(entry);
      return {
        remove() {
          const list = listeners.get(name) || [];
          const index = list.indexOf(entry);
          if (index >= 0) list.splice(index, 1);
        },
      };
    },
    listenerCount(name) { return (listeners.get(name) || []).length; },
  };

  const components = new Map();
  globalThis.registerComponent = (name, factory) => {
    if (typeof factory !== 'function') throw new TypeError('registerComponent: the factory must be a function');
    components.set(String(name), factory);
  };

  globalThis.setTimeout = (callback, delay, ...args) => {
    if (typeof callback !== 'function') throw new TypeError('setTimeout: the callback must be a function');
    return native.setTimeout(() => callback(...args), Number(delay) || 0);
  };
  globalThis.clearTimeout = (id) => { if (typeof id === 'number') native.clearTimeout(id); };
  globalThis.nativeModules = {};
  const pendingCalls = new Map();
  let lastCallId = 0;

  return {
    describe,
    // The value as JSON text when it is plain data that JSON carries exactly as the native
    // conversion reads it: arrays, objects whose prototype is Object.prototype or null, texts,
    // finite numbers other than -0, Booleans, null and undefined, within maxValues values counted
    // wherever they appear and objects above maxDepth. Anything else gives undefined, and the
    // value is read one property at a time. A list longer than sliceLength comes as a list of
    // texts, one per slice of it, so that no text of its whole size is made on either side.
    plainJSON(value, maxValues, maxDepth, sliceLength) {
      for (const key in Object.prototype) return undefined;  // inherited keys JSON would leave out
      if (Object.prototype.toJSON !== undefined || Array.prototype.toJSON !== undefined) return undefined;
      let count = 0;
      const plain = (v, depth) => {
        if (++count > maxValues) return false;
        switch (typeof v) {
          case 'string': case 'boolean': case 'undefined': return true;
          case 'number': return Number.isFinite(v) && !Object.is(v, -0);
          case 'object': if (v === null) return true; break;
          default: return false;
        }
        if (depth >= maxDepth) return false;
        if (Array.isArray(v)) {
          const n = v.length;
          for (let i = 0; i < n; i++) if (!plain(v[i], depth + 1)) return false;
          return true;
        }
        const prototype = Object.getPrototypeOf(v);
        if (prototype !== Object.prototype && prototype !== null) return false;
        for (const key in v) if (!plain(v[key], depth + 1)) return false;
        return true;
      };
      if (!plain(value, 0)) return undefined;
      if (!Array.isArray(value) || value.length <= sliceLength) return JSON.stringify(value);
      const slices = [];
      for (let i = 0; i < value.length; i += sliceLength) slices.push(JSON.stringify(value.slice(i, i + sliceLength)));
      return slices;
    },
    enumerableKeys(object) {
      const keys = [];
      for (const key in object) keys.push(key);
      return keys;
    },
    dispatchEvent(name, hasBody, body) {
      const list = listeners.get(name) || [];
      for (const entry of list.slice()) {
        if (!list.includes(entry)) continue;  // removed by an earlier listener of this event
        try {
          if (hasBody) entry.listener(body); else entry.listener();
        } catch (error) {
          native.reportError(describe(error));
        }
      }
    },
    // A module's promise method: the native function checks the arguments and queues the call (or
    // throws at once); the promise waits under the call's number until the native side settles it.
    asyncMethod(native) {
      return function () {
        const id = ++lastCallId;
        // The common counts without an array of the arguments; the native side checks the count.
        switch (arguments.length) {
          case 0: native(id); break;
          case 1: native(id, arguments[0]); break;
          case 2: native(id, arguments[0], arguments[1]); break;
          default: native(id, ...arguments);
        }
        return new Promise((resolve, reject) => { pendingCalls.set(id, [resolve, reject]); });
      };
    },
    // One call settles a batch of promises, so that their reactions run in one microtask drain.
    // A target is a call's number (negative: rejected).
    settleAll(targets, values) {
      for (let i = 0; i < targets.length; i++) {
        const target = targets[i];
        const id = Math.abs(target);
        const settle = pendingCalls.get(id);
        if (!settle) continue;
        pendingCalls.delete(id);
        settle[target < 0 ? 1 : 0](values[i]);
      }
    },
    forgetCall(id) { pendingCalls.delete(id); },
    appendItems(target, items) {
      for (let i = 0; i < items.length; i++) target[target.length] = items[i];
    },
    runComponent(name, rootTag, initialProps) {
      const factory = components.get(name);
      if (!factory) throw new Error(`the root component "${name}" has not been registered`);
      factory({ rootTag, initialProps });
    },
  };
}))JS";

}  // namespace platform
