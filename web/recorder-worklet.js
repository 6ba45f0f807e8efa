// SPDX-License-Identifier: Apache-2.0
// Audio worklet for the page's microphone recording: hands each block of the
// first input channel to the page, unchanged, at the context's sample rate.
class Nb57Recorder extends AudioWorkletProcessor {
  process(inputs) {
    const channel = inputs[0] && inputs[0][0];
    if (channel) this.port.postMessage(channel.slice());
    return true;
  }
}

registerProcessor('nb57-recorder', Nb57Recorder);
