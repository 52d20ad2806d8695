// The AudioWorklet processor module: registers the processor 'stereq' when
// loaded with audioWorklet.addModule(); it exports nothing.
export {};
