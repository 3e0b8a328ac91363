// A module worker: it imports, which a classic worker cannot.
import { fibonacci } from "./fibonacci.js";

self.onmessage = (event) => self.postMessage(`fibonacci(${event.data}) = ${fibonacci(event.data)}`);
