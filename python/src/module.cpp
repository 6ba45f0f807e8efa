// SPDX-License-Identifier: Apache-2.0
// nb57._nb57: the Python bindings. Arguments are checked and converted here
// with the interpreter lock held; the codec work itself runs without it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_form.h"
#include "frame_records.h"
#include "nb57/codec.h"
#include "stream_decoder.h"
#include "stream_encoder.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace nb57::python {
namespace {

// ---- arguments -----------------------------------------------------------

// A checked, C-contiguous, native-order array and the view the encoder reads.
struct Audio {
  // Owns the memory that view.data points into, so an Audio must outlive each use of its view.
  // Moving an Audio keeps the pointer good, because only the reference moves and not the samples.
  py::array array;
  AudioView view;
};

// Converts to T in row order and native byte order. An array already in that form is shared rather
// than copied, so the result may be the caller's own memory.
template <typename T>
py::array contiguous(const py::array& a) {
  return py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(a);
}

// The most channels audio may have: more is taken for a mistake (an array
// of shape (channels, frames), as torchaudio gives it, read the wrong way round).
constexpr std::size_t kMaxChannels = 64;

// Writes a shape the way Python prints a tuple: (2, 16000) for two dimensions, and (5,) with its
// trailing comma for one.
std::string shape_text(const py::array& a) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) text += (i ? ", " : "") + std::to_string(a.shape(i));
  return text + (a.ndim() == 1 ? ",)" : ")");
}

// Brings what Python passed to one of three sample types, then reads the shape and checks the
// values. It calls numpy and raises Python exceptions, so it must run with the interpreter lock
// held; the Audio it returns can then be read without the lock.
Audio audio_argument(const py::handle& obj) {
  py::array a;
  const bool given_array = py::isinstance<py::array>(obj);
  if (given_array) {
    a = py::reinterpret_borrow<py::array>(obj);
  } else {
    a = py::module_::import("numpy").attr("asarray")(obj);
  }
  py::dtype dt = a.dtype();
  char kind = dt.kind();
  auto size = dt.itemsize();
  // Has to come before the 32-bit case: where numpy makes 32-bit integers of a list, the values
  // would otherwise be divided by 2^31 and come out almost silent. An int64 array passed as an
  // array skips this branch and is refused further down.
  if (!given_array && kind == 'i') {
    // A list of whole numbers: 16-bit sample values, as an int16 array would hold them.
    const py::object numpy = py::module_::import("numpy");
    // The size is tested first because numpy's min and max raise an error on an empty array.
    const bool fits = a.size() == 0 || (py::cast<long long>(numpy.attr("min")(a)) >= -32768 &&
                                        py::cast<long long>(numpy.attr("max")(a)) <= 32767);
    if (!fits) throw py::value_error("audio given as whole numbers must be 16-bit sample values, -32768 to 32767");
    a = contiguous<std::int16_t>(a);
    dt = a.dtype();
    kind = dt.kind();
    size = dt.itemsize();
  } else if (kind == 'i' && size == 4) {
    // 32-bit integers at full scale 2^31, as soundfile reads and writes
    // them; exact in double, and 16-bit values shifted up give the same
    // samples as int16.
    a = py::module_::import("numpy").attr("divide")(a, 2147483648.0, "dtype"_a = "float64");
    // The array is float64 from here on, so the type is read again and the chain below takes its
    // Float64 branch.
    dt = a.dtype();
    kind = dt.kind();
    size = dt.itemsize();
  }
  Audio audio;
  // Kind and size say nothing of byte order, so a big-endian int16 array comes this way too and
  // contiguous() swaps its bytes.
  if (kind == 'i' && size == 2) {
    audio.array = contiguous<std::int16_t>(a);
    audio.view.type = SampleType::Int16;
  } else if (kind == 'f' && size == 4) {
    audio.array = contiguous<float>(a);
    audio.view.type = SampleType::Float32;
  } else if (kind == 'f' && size == 8) {
    audio.array = contiguous<double>(a);
    audio.view.type = SampleType::Float64;
  } else {
    throw py::value_error("audio must be int16, int32, float32 or float64 samples (or a list of numbers), not " +
                          py::str(static_cast<const py::object&>(dt)).cast<std::string>());
  }
  if (a.ndim() == 1) {
    audio.view.frames = static_cast<std::size_t>(a.shape(0));
    audio.view.channels = 1;
  } else if (a.ndim() == 2) {
    audio.view.frames = static_cast<std::size_t>(a.shape(0));
    audio.view.channels = static_cast<std::size_t>(a.shape(1));
    if (audio.view.channels == 0) throw py::value_error("audio of shape (frames, channels) must have a channel");
    // An array of shape (2, 16000) fails on the channel limit, and one of shape (10, 64) fails
    // because it has more channels than frames. Zero frames are let through, so an empty (0, 2)
    // array is accepted as stereo audio with nothing in it.
    if (audio.view.channels > kMaxChannels || (audio.view.frames > 0 && audio.view.channels > audio.view.frames)) {
      throw py::value_error("audio of shape " + shape_text(a) + " would be " + std::to_string(audio.view.channels) +
                            " channels of " + std::to_string(audio.view.frames) +
                            " samples: audio is (frames, channels), at most " + std::to_string(kMaxChannels) +
                            " channels and no more channels than frames; for (channels, frames) pass its .T");
    }
  } else {
    throw py::value_error("audio must be 1-D (samples) or 2-D (frames x channels), not " +
                          std::to_string(a.ndim()) + "-D");
  }
  // Taken from the converted array and not from the argument, whose memory may have another type,
  // stride or byte order.
  audio.view.data = audio.array.data();
  if (audio.view.type != SampleType::Int16) {
    // The array is contiguous, so one flat scan over frames x channels values sees each sample.
    // Integer samples need no scan, as they can't hold NaN or infinity.
    const std::size_t n = audio.view.frames * audio.view.channels;
    const bool finite = audio.view.type == SampleType::Float32
                            ? std::all_of(static_cast<const float*>(audio.view.data),
                                          static_cast<const float*>(audio.view.data) + n,
                                          [](float v) { return std::isfinite(v); })
                            : std::all_of(static_cast<const double*>(audio.view.data),
                                          static_cast<const double*>(audio.view.data) + n,
                                          [](double v) { return std::isfinite(v); });
    if (!finite) throw py::value_error("audio contains NaN or infinite samples");
  }
  return audio;
}

// The tool's range for --rate.
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 384000;

// Both ends of the range are allowed. The message spells the limits out as text, so a change to
// the constants has to be made there as well.
int rate_argument(int rate, const char* what) {
  if (rate < kMinRate || rate > kMaxRate) {
    throw py::value_error(std::string(what) + " must be from 1000 to 384000 Hz, not " + std::to_string(rate));
  }
  return rate;
}

float warp_argument(double warp) {
  // The value is narrowed before the test, so that what is checked is what the decoder gets:
  // 5.0000001 becomes exactly 5.0 in single precision. The message shows the number as the caller
  // gave it.
  const auto w = static_cast<float>(warp);
  if (!warp_in_range(w)) {
    throw py::value_error("warp must be a number from 0.2 to 5.0 (2.0 doubles the duration, 0.5 halves it), not " +
                          py::repr(py::float_(warp)).cast<std::string>());
  }
  return w;
}

// The output dtype: int16 or float32.
bool float_output(const py::object& dtype) {
  py::dtype dt;
  // numpy does the parsing, so names, type objects and dtype instances all work. None means
  // float64 to numpy and is therefore refused below.
  try {
    dt = py::dtype::from_args(dtype);
  } catch (const py::error_already_set&) {
    throw py::value_error("dtype must be numpy.int16 or numpy.float32, not " + py::repr(dtype).cast<std::string>());
  }
  // Only kind and width are compared; a dtype of foreign byte order is accepted, and the output is
  // in native order all the same.
  if (dt.kind() == 'i' && dt.itemsize() == 2) return false;
  if (dt.kind() == 'f' && dt.itemsize() == 4) return true;
  throw py::value_error("dtype must be numpy.int16 or numpy.float32, not " +
                        py::str(static_cast<const py::object&>(dt)).cast<std::string>());
}

// Coded bytes: any C-contiguous object of one-byte items (bytes, bytearray,
// memoryview, numpy uint8 arrays). The buffer is held until destruction.
class Bytes {
 public:
  explicit Bytes(const py::handle& obj) {
    // A str is turned away before a buffer is asked for. When the request itself fails, Python has
    // set its own error, which is cleared so that the TypeError thrown here is the one the caller
    // sees.
    if (PyUnicode_Check(obj.ptr()) || PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
      PyErr_Clear();
      throw py::type_error(std::string("coded data must be a bytes-like object, not ") +
                           Py_TYPE(obj.ptr())->tp_name);
    }
    held_ = true;
    if (view_.itemsize != 1) {
      // The destructor doesn't run for an object whose constructor throws, so the buffer has to be
      // given back here.
      PyBuffer_Release(&view_);
      held_ = false;
      throw py::value_error("coded data must be bytes (items of one byte), not items of " +
                            std::to_string(view_.itemsize) + " bytes");
    }
  }
  ~Bytes() {
    // Releasing a buffer needs the interpreter lock. Callers therefore declare their Bytes outside
    // the unlocked block, which also keeps the data in place while the codec reads it.
    if (held_) PyBuffer_Release(&view_);
  }
  // A copy would release the same buffer a second time.
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

py::bytes to_bytes(const std::vector<std::uint8_t>& v) {
  return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
}

// Copies the samples into a new numpy array, so the vector may go away afterwards. Each int16
// value divided by 32768 is exact in single precision: -32768 gives -1.0 and 16384 gives 0.5,
// while 32767 stays just under 1.0.
py::array to_samples(const std::vector<std::int16_t>& v, bool as_float) {
  if (as_float) {
    py::array_t<float> a(static_cast<py::ssize_t>(v.size()));
    float* p = a.mutable_data();
    for (std::size_t i = 0; i < v.size(); ++i) p[i] = static_cast<float>(v[i]) / 32768.0f;
    return a;
  }
  py::array_t<std::int16_t> a(static_cast<py::ssize_t>(v.size()));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(std::int16_t));
  return a;
}

// A whole number (int or numpy integer; TypeError for others), clamped to
// the range of long long.
long long whole_number(const py::handle& value, const char* what) {
  // Asks for the object's __index__, so ints, numpy integers and bools are accepted while 3.0 is
  // refused rather than cut. The result is a new reference, given back below once the value is
  // read.
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    throw py::type_error(std::string(what) + " must be a whole number, not " + Py_TYPE(value.ptr())->tp_name);
  }
  int overflow = 0;
  // A value that doesn't fit sets the overflow flag to 1 or -1 instead of raising an error.
  // Clamping by that sign lets the callers' range tests work unchanged: 2**70 becomes the largest
  // long long and -2**70 the smallest.
  long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  if (overflow != 0) v = overflow > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
  return v;
}

// The message prints the original object and not the clamped number, so a caller who passed 2**70
// sees that value.
std::int32_t comfort_count(const py::handle& count) {
  const long long value = whole_number(count, "a comfort-noise frame count");
  if (value < 0 || value > std::numeric_limits<std::int32_t>::max()) {
    throw py::value_error("a comfort-noise frame count must be from 0 to 2147483647, not " +
                          py::repr(count).cast<std::string>());
  }
  return static_cast<std::int32_t>(value);
}

std::uint64_t comfort_at(const py::handle& at) {
  // Only negative frames are refused. One too large for long long is clamped to its maximum, which
  // simply names a frame very far on.
  const long long value = whole_number(at, "a comfort-noise output frame");
  if (value < 0) {
    throw py::value_error("a comfort-noise output frame must not be negative, not " + py::repr(at).cast<std::string>());
  }
  return static_cast<std::uint64_t>(value);
}

// comfort_noise: None, {at: count}, or pairs (at, count).
void add_comfort_requests(StreamDecoder& decoder, const py::object& requests) {
  if (requests.is_none()) return;
  py::object items = requests;
  // A dict's items() gives (frame, count) pairs, so the loop below serves both forms.
  if (py::isinstance<py::dict>(requests)) items = requests.attr("items")();
  // A str can be iterated too, so it is excluded by name to get this message instead of one about
  // its characters.
  if (!py::isinstance<py::iterable>(items) || py::isinstance<py::str>(items)) {
    throw py::type_error("comfort_noise must be None, a dict {frame: count} or pairs (frame, count)");
  }
  for (const py::handle item : items) {
    py::tuple pair;
    try {
      // Accepts any sequence or iterable as a pair, such as a list; an item that can't be
      // iterated, such as a bare 5, raises here.
      pair = py::tuple(py::reinterpret_borrow<py::object>(item));
    } catch (const py::error_already_set&) {
      throw py::type_error("comfort_noise pairs must be (frame, count)");
    }
    if (pair.size() != 2) throw py::value_error("comfort_noise pairs must be (frame, count)");
    // Requests are handed over one by one, so those before a bad pair have already been made when
    // it throws. In decode() that does no harm, as its decoder is dropped with the exception.
    decoder.request_comfort_noise(comfort_at(pair[0]), comfort_count(pair[1]));
  }
}

void warn_unapplied(const StreamDecoder& decoder) {
  const std::size_t left = decoder.pending_requests();
  if (left == 0) return;
  const std::string text = std::to_string(left) + " comfort-noise request" + (left == 1 ? " was" : "s were") +
                           " not applied: the output has only " + std::to_string(decoder.output_frames()) +
                           " frames";
  // The call returns nonzero when the user's warning filter turns warnings into errors. Python's
  // error is then already set and has to be thrown on, or it would surface later in some unrelated
  // call.
  if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0) throw py::error_already_set();
}

// Runs `work` without the interpreter lock; what it throws is translated
// once the lock is back.
template <typename F>
auto without_gil(F&& work) {
  // The lock is taken back when this object is destroyed, on a return as well as on a throw. The
  // result is built before that, so work() must neither return nor touch Python objects. The plain
  // auto return type hands back a copy, so a counter read under a mutex doesn't leave as a
  // reference.
  py::gil_scoped_release release;
  return work();
}

// The header of a headed input as Python sees it.
py::dict header_dict(std::uint64_t count, const std::vector<std::string>& comments) {
  py::dict d;
  // The cast gives both branches one type: None when the count is unknown, otherwise an int.
  d["sample_count"] = count == CODEC_FILE_UNKNOWN_SAMPLES ? py::object(py::none()) : py::int_(count);
  py::list texts;
  for (const std::string& c : comments) {
    // Bytes that aren't valid UTF-8 turn into replacement characters instead of raising an error,
    // so one bad comment doesn't hide the header. The decoder returns a new reference, hence
    // steal.
    texts.append(py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(c.data(), static_cast<Py_ssize_t>(c.size()), "replace")));
  }
  d["comments"] = texts;
  return d;
}

// Runs work(begin, end) over [0, total) in pieces of `piece`, each without
// the interpreter lock, and between the pieces lets Python handle its
// signals: Ctrl-C in a long call raises KeyboardInterrupt at the next piece
// rather than when the call ends.
template <typename F>
void in_pieces(std::size_t total, std::size_t piece, F&& work) {
  std::size_t at = 0;
  // Tests at the end, so an empty input still gets one call, work(0, 0). With a piece of 57344
  // bytes, 100000 bytes run as [0, 57344) and [57344, 100000).
  do {
    const std::size_t end = std::min(total, at + piece);
    without_gil([&] { work(at, end); });
    // Needs the interpreter lock, which is why it stands outside without_gil. A nonzero result
    // means a signal handler raised an exception; throwing it abandons the remaining pieces and
    // the output made so far.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    at = end;
  } while (at < total);
}

// Pieces of the one-shot calls: about three minutes of speech each.
constexpr std::size_t kDecodePieceBytes = NB57_FRAME_BYTES * 8192;
// Counts frames of the input audio, one sample per channel, so the time a piece covers depends on
// the rate: 1048576 frames are about 131 s at 8000 Hz and 22 s at 48000 Hz.
constexpr std::size_t kEncodePieceFrames = 1u << 20;

// Must agree with the types audio_argument() sets, since encode_in_pieces() steps through memory
// by it. Float64 falls to the default.
std::size_t sample_bytes(SampleType type) {
  switch (type) {
    case SampleType::Int16: return 2;
    case SampleType::Float32: return 4;
    default: return 8;
  }
}

// Encodes `audio` through `core` in pieces (see in_pieces), then finishes.
void encode_in_pieces(StreamEncoder& core, const AudioView& audio, std::vector<std::uint8_t>& out) {
  // Channels are interleaved, so a step of whole frames never splits one: stereo float32 takes 8
  // bytes a frame, and the second piece starts 8388608 bytes in.
  const std::size_t frame_bytes = sample_bytes(audio.type) * audio.channels;
  in_pieces(audio.frames, kEncodePieceFrames, [&](std::size_t begin, std::size_t end) {
    // The copy carries the sample type and the channel count over; only the start and the length
    // differ from piece to piece.
    AudioView part = audio;
    part.data = static_cast<const std::uint8_t*>(audio.data) + begin * frame_bytes;
    part.frames = end - begin;
    core.encode(part, out);
  });
  // Comes once, after the last piece, as it ends the stream; finishing after each piece would end
  // it at every seam.
  without_gil([&] { core.finish(out); });
}

// ---- streaming classes -----------------------------------------------------
// An object may be shared by threads: its calls take turns on its mutex,
// which every call takes only after letting the interpreter lock go, so that
// a thread waiting for the object holds nothing the others need.

class Encoder {
 public:
  explicit Encoder(int sample_rate) : encoder_(make(sample_rate)) {}

  py::bytes encode(const py::object& audio_obj) {
    // Converted while the interpreter lock is still held, and kept in this frame so that the
    // samples stay alive through the unlocked block.
    const Audio audio = audio_argument(audio_obj);
    std::vector<std::uint8_t> out;
    // The mutex guard lives inside the lambda, so the mutex is let go before the interpreter lock
    // is taken back. Holding it while waiting for that lock could deadlock with a thread that
    // holds the lock and wants this object.
    without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      check_open();
      encoder_->encode(audio.view, out);
    });
    return to_bytes(out);
  }

  py::bytes flush() {
    std::vector<std::uint8_t> out;
    without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      check_open();
      encoder_->finish(out);
      // Set only after finish() has returned, so a throw from it leaves the encoder open.
      finished_ = true;
    });
    return to_bytes(out);
  }

  // Only marks the object: the StreamEncoder stays in place, so frames() and sample_rate() can
  // still be read. It waits its turn on the mutex, so a running encode() completes first, and
  // calling it twice changes nothing.
  void close() {
    without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      finished_ = true;
    });
  }
  int sample_rate() const { return encoder_->sample_rate(); }
  std::uint64_t frames() {
    return without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      return encoder_->frames();
    });
  }
  bool finished() {
    return without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      return finished_;
    });
  }

 private:
  // Runs in the constructor's initializer list, with the interpreter lock held. Rate errors from
  // rate_argument() are Python errors already and pass through; a std::invalid_argument from the
  // StreamEncoder itself is turned into a ValueError.
  static std::unique_ptr<StreamEncoder> make(int sample_rate) {
    try {
      return std::make_unique<StreamEncoder>(rate_argument(sample_rate, "sample_rate"));
    } catch (const std::invalid_argument& e) {
      throw py::value_error(e.what());
    }
  }
  // The caller must hold the mutex, or another thread could flush between this test and the work.
  // It runs without the interpreter lock, so it throws a plain C++ exception, which becomes a
  // ValueError once the lock is back.
  void check_open() const {
    if (finished_) throw std::invalid_argument("the encoder was flushed or closed; make a new Encoder for more audio");
  }

  std::unique_ptr<StreamEncoder> encoder_;
  std::mutex mutex_;
  bool finished_ = false;
};

// Chains three stages: form_ strips a file header, decoder_ turns the frame bytes into samples,
// and held_ keeps back the end of a counted input until the padding can be cut. decode() and
// flush() are the locked entry points for Python, while take() and end() do the same work unlocked
// for the one-shot decode().
class Decoder {
 public:
  Decoder(double warp, int sample_rate, const py::object& dtype)
      : decoder_(make(warp, sample_rate)), float_(float_output(dtype)) {}

  py::array decode(const py::object& data) {
    // Declared outside the unlocked block so that the buffer is both obtained and released under
    // the interpreter lock.
    const Bytes bytes(data);
    std::vector<std::int16_t> out;
    without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      check_open();
      take(bytes.data(), bytes.size(), out);
    });
    return to_samples(out, float_);
  }

  py::array flush() {
    std::vector<std::int16_t> out;
    without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      check_open();
      // Set before end(), unlike in the encoder: if end() throws, for instance on a header cut
      // short, the input has still ended, and later calls are refused instead of adding to it.
      finished_ = true;
      end(out);
    });
    // Raises a Python warning, so it waits until the interpreter lock is back.
    warn_unapplied(*decoder_);
    return to_samples(out, float_);
  }

  // Both file forms: the headed one has its header kept out, and the padding
  // of its last frame cut (the output is held back by the most a cut can
  // take until the input ends). The caller holds the lock or owns the object.
  void take(const std::uint8_t* bytes, std::size_t count, std::vector<std::int16_t>& out) {
    // form_ appends to the vector, so frames left from the call before would be decoded a second
    // time without this.
    frames_.clear();
    form_.take(bytes, count, frames_);
    // `out` may already hold samples, since the one-shot decode() gathers its pieces in one
    // vector. Only what lies past this point is new and may be held back.
    const std::size_t start = out.size();
    decoder_->decode(frames_.data(), frames_.size(), out);
    hold_tail(out, start);
  }
  void end(std::vector<std::int16_t>& out) {
    // `out` must come in empty: for a counted input its whole content is put behind the held
    // samples and then replaced, so samples handed out earlier would land in the wrong order.
    frames_.clear();
    form_.finish(frames_);
    decoder_->decode(frames_.data(), frames_.size(), out);
    decoder_->finish(out);
    // Raw frames, and headed ones of unknown length, never had samples held back, so their output
    // is complete as it stands.
    if (!counted()) return;
    held_.insert(held_.end(), out.begin(), out.end());
    // Uses the warp in force now, at the end of the input. The cut is 0 when frames are missing,
    // and it is bounded by what is held so that the end iterator below can't pass the beginning.
    const std::size_t cut = std::min(tail_cut_at(form_, decoder_->warp(), decoder_->sample_rate()), held_.size());
    out.assign(held_.begin(), held_.end() - static_cast<std::ptrdiff_t>(cut));
    held_.clear();
  }

  // None for raw frames (or before the form is known), else a dict.
  py::object header() {
    std::vector<std::string> comments;
    std::uint64_t count = 0;
    // Comments, count and form are copied together under the mutex, so they belong to one moment;
    // the Python dict is built from the copies after the interpreter lock is back.
    const bool headed = without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      comments = form_.comments();
      count = form_.header().sampleCount;
      return form_.headed();
    });
    if (!headed) return py::none();
    return header_dict(count, comments);
  }

  void comfort_noise(const py::object& count, const py::object& at) {
    // Arguments are converted first, because that needs the interpreter lock and may throw before
    // the decoder is touched.
    const std::int32_t n = comfort_count(count);
    const bool now = at.is_none();
    const std::uint64_t frame = now ? 0 : comfort_at(at);
    without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      // The default position is read under the mutex, so it is the next frame at the moment the
      // request is made and not when the call came in.
      decoder_->request_comfort_noise(now ? decoder_->output_frames() : frame, n);
    });
  }

  std::uint64_t conceal(const py::object& count, const std::string& mode) {
    const long long n = whole_number(count, "a lost-frame count");
    if (n < 0) throw py::value_error("a lost-frame count must not be negative, not " + py::repr(count).cast<std::string>());
    // Starts at the comfort mode, so the chain below only has to tell "repeat" apart and refuse
    // unknown words.
    CodecConcealMode m = CODEC_CONCEAL_COMFORT;
    if (mode == "repeat") {
      m = CODEC_CONCEAL_REPEAT;
    } else if (mode != "comfort") {
      throw py::value_error("mode must be 'comfort' or 'repeat', not " + py::repr(py::str(mode)).cast<std::string>());
    }
    return without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      check_open();
      return decoder_->conceal(static_cast<std::uint64_t>(n), m);
    });
  }

  double warp() {
    return without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      return static_cast<double>(decoder_->warp());
    });
  }
  void set_warp(double warp) {
    // Checked before the mutex is taken, so a bad factor leaves the one in force untouched.
    const float w = warp_argument(warp);
    without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      decoder_->set_warp(w);
    });
  }
  void close() {
    without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      finished_ = true;
    });
  }
  int sample_rate() const { return decoder_->sample_rate(); }
  py::dtype dtype() const { return float_ ? py::dtype::of<float>() : py::dtype::of<std::int16_t>(); }
  // The counters are read under the lock: another thread may be decoding.
  std::uint64_t output_frames() {
    return without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      return decoder_->output_frames();
    });
  }
  std::uint64_t input_frames() {
    return without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      return decoder_->input_frames();
    });
  }
  bool finished() {
    return without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      return finished_;
    });
  }

  // Hands out the decoder without the mutex, so it is only for an object that no other thread can
  // reach, like the local one in decode().
  StreamDecoder& core() { return *decoder_; }

 private:
  static std::unique_ptr<StreamDecoder> make(double warp, int sample_rate) {
    // The warp is checked before the rate, and both before the dtype, since decoder_ is declared
    // ahead of float_; with several bad arguments the first in that order is reported.
    const float w = warp_argument(warp);
    try {
      return std::make_unique<StreamDecoder>(w, rate_argument(sample_rate, "sample_rate"));
    } catch (const std::invalid_argument& e) {
      throw py::value_error(e.what());
    }
  }
  void check_open() const {
    if (finished_) throw std::invalid_argument("the decoder was flushed or closed; make a new Decoder for more data");
  }

  // Both tests are needed: for raw input no header was read, so its count says nothing.
  bool counted() const { return form_.headed() && form_.header().sampleCount != CODEC_FILE_UNKNOWN_SAMPLES; }
  // Moves what this call appended to `out` (from `start` on) behind the
  // held samples, and hands on all but the last `most` of them.
  void hold_tail(std::vector<std::int16_t>& out, std::size_t start) {
    if (!counted()) return;
    // The largest cut: 179 samples of padding at warp 5, at the output rate.
    const auto most = static_cast<std::size_t>(179.0 * 5.0 * decoder_->sample_rate() / NB57_SAMPLE_RATE) + 2;
    // Worked at 8000 Hz: `most` is 895 + 2 = 897, the 2 covering truncation and rounding. A first
    // call that makes 1440 samples hands on 543 and keeps 897; a next one of 180 hands on the
    // oldest 180. The largest warp is assumed because the property may still change before the
    // end, where the real cut is worked out.
    held_.insert(held_.end(), out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
    out.resize(start);
    if (held_.size() > most) {
      const auto pass = static_cast<std::ptrdiff_t>(held_.size() - most);
      out.insert(out.end(), held_.begin(), held_.begin() + pass);
      held_.erase(held_.begin(), held_.begin() + pass);
    }
  }

  std::unique_ptr<StreamDecoder> decoder_;
  std::mutex mutex_;
  // Fixed by the constructor and never changed, so it is read without the mutex.
  bool float_;
  bool finished_ = false;
  FileForm form_;
  // Scratch for take() and end(), a member so that its memory is reused from call to call.
  std::vector<std::uint8_t> frames_;
  // Oldest first; stays empty unless the input is counted.
  std::vector<std::int16_t> held_;
};

// ---- coded-input checks ----------------------------------------------------

// What the first bytes say the data is, as `nb57 decode` judges them, or
// nullptr: coded speech has no header, so another format's signature gives
// it away.
const char* foreign_signature(const std::uint8_t* d, std::size_t size) {
  // The length is tested before the comparison, so data shorter than a signature simply doesn't
  // match: at(8, "WAVE") needs 12 bytes.
  auto at = [&](std::size_t offset, const char* text) {
    const std::size_t n = std::strlen(text);
    return size >= offset + n && std::memcmp(d + offset, text, n) == 0;
  };
  if (at(0, "RIFF")) return at(8, "WAVE") ? "a WAV file (RIFF/WAVE)" : "a RIFF file";
  if (at(0, "RF64")) return "an RF64 (WAV) file";
  if (at(0, "fLaC")) return "a FLAC file";
  if (at(0, "OggS")) return "an Ogg file (Vorbis, Opus or FLAC)";
  // Three letters are weak evidence, since coded frames may start with any bytes, so the tag's
  // version byte must be 2 to 4 as well.
  if (at(0, "ID3") && size >= 4 && d[3] >= 2 && d[3] <= 4) return "an MP3 file (ID3 tag)";
  if (at(0, "FORM")) return at(8, "AIFF") || at(8, "AIFC") ? "an AIFF file" : "an IFF file";
  if (at(0, ".snd")) return "an AU file";
  if (at(0, "caff")) return "a CAF file";
  return nullptr;
}

// Bits 54 and 55 of a frame (the top two of its last byte): the encoder
// writes them as 0 and a 54-bit channel does not carry them.
bool frame_has_spare_bits(const std::uint8_t* frame) {
  FrameIndices indices{};
  // The mask takes bits 1 and 2 of the unpacked field and ignores bit 0. A frame that can't be
  // unpacked counts as having none set.
  return codec_frame_unpack(frame, &indices) == CODEC_OK && (indices.spare & 0x6) != 0;
}

// Refuses (ValueError) data that `nb57 decode` refuses: another format's
// signature, or more than one frame in 16 with bits 54-55 set.
void check_coded(const std::uint8_t* data, std::size_t size) {
  // The signature goes first because it gives the more useful message.
  if (const char* what = foreign_signature(data, size)) {
    throw py::value_error(std::string("this looks like ") + what + ", not coded speech; force=True decodes it anyway");
  }
  std::size_t spare = 0;
  for (std::size_t f = 0; (f + 1) * NB57_FRAME_BYTES <= size; ++f) {
    if (frame_has_spare_bits(data + f * NB57_FRAME_BYTES)) ++spare;
    // Tested after each frame on those seen so far, so a long foreign file is refused early. A
    // flagged first frame gives 16 > 1 and is refused at once; if the first flagged frame is the
    // 16th, 16 > 16 is false and the data passes so far. Input shorter than one frame never enters
    // the loop.
    if (spare * 16 > f + 1) {
      throw py::value_error("not coded speech: " + std::to_string(spare) + " of the first " + std::to_string(f + 1) +
                            " frames have bits 54-55 set, which the encoder never writes; force=True decodes it anyway");
    }
  }
}

// ---- one-shot functions ----------------------------------------------------

py::bytes encode(const py::object& audio_obj, int sample_rate) {
  // Declared first so that a bad rate is reported before the audio is converted, which may be
  // costly.
  StreamEncoder core(rate_argument(sample_rate, "sample_rate"));
  const Audio audio = audio_argument(audio_obj);
  std::vector<std::uint8_t> out;
  encode_in_pieces(core, audio.view, out);
  return to_bytes(out);
}

py::array decode(const py::object& data, double warp, const py::object& comfort_noise, int sample_rate,
                 const py::object& dtype, bool force) {
  // Local to this call, so no other thread can reach it. That is why core(), take() and end() are
  // used below without its mutex.
  Decoder decoder(warp, sample_rate, dtype);
  // Must precede the first take(), which may already decode past the frames the requests name.
  add_comfort_requests(decoder.core(), comfort_noise);
  const Bytes bytes(data);
  // The headed form's header is checked by its reader, and its frames are
  // the encoder's: only raw frames are judged as `nb57 decode` judges them.
  const bool headed = bytes.size() >= NB57_FRAME_BYTES && std::memcmp(bytes.data(), CODEC_FILE_MAGIC, NB57_FRAME_BYTES) == 0;
  if (!force && !headed) check_coded(bytes.data(), bytes.size());
  std::vector<std::int16_t> out;
  // Pieces are cut at multiples of 7 bytes of the file, not of the frames: behind a header a frame
  // may straddle two pieces, and it is joined again because bytes short of a frame are held for
  // the next call.
  in_pieces(bytes.size(), kDecodePieceBytes, [&](std::size_t begin, std::size_t end) {
    decoder.take(bytes.data() + begin, end - begin, out);
  });
  without_gil([&] {
    // A separate vector, because end() replaces the content of the one it gets for a counted
    // input; passing `out` would reorder the audio gathered so far.
    std::vector<std::int16_t> rest;
    decoder.end(rest);
    out.insert(out.end(), rest.begin(), rest.end());
  });
  warn_unapplied(decoder.core());
  return to_samples(out, decoder.dtype().kind() == 'f');
}

// Copies the rows as raw memory, which works because the dtype registered for FrameRow in the
// module's setup has the struct's own offsets and size, padding included.
py::array to_rows(const std::vector<FrameRow>& rows) {
  py::array_t<FrameRow> a(static_cast<py::ssize_t>(rows.size()));
  if (!rows.empty()) std::memcpy(a.mutable_data(), rows.data(), rows.size() * sizeof(FrameRow));
  return a;
}

py::array frames(const py::object& data) {
  const Bytes bytes(data);
  std::vector<FrameRow> rows;
  without_gil([&] {
    // A FileForm without a decoder: it only keeps the header out and stops at the counted frames,
    // so the rows cover what a decoder would be fed. No signature check is made here.
    FileForm form;
    std::vector<std::uint8_t> coded;
    form.take(bytes.data(), bytes.size(), coded);
    form.finish(coded);
    rows_of_frames(coded.data(), coded.size(), rows);
  });
  return to_rows(rows);
}

py::object header(const py::object& data) {
  const Bytes bytes(data);
  FileForm form;
  std::vector<std::uint8_t> coded;
  form.take(bytes.data(), bytes.size(), coded);
  // Needed for more than tidiness: data that stops inside a header is still undecided after
  // take(), and without this call it would be reported as raw frames instead of raising
  // ValueError.
  form.finish(coded);
  if (!form.headed()) return py::none();
  return header_dict(form.header().sampleCount, form.comments());
}

py::array analyze(const py::object& audio_obj, int sample_rate) {
  StreamEncoder core(rate_argument(sample_rate, "sample_rate"));
  const Audio audio = audio_argument(audio_obj);
  std::vector<std::uint8_t> out;
  std::vector<FrameRow> rows;
  // Has to be set before encoding starts, as rows are added while frames are coded. `rows` must
  // outlive that work; the coded bytes in `out` are thrown away.
  core.record_frames(&rows);
  encode_in_pieces(core, audio.view, out);
  return to_rows(rows);
}

std::string codec_version() {
  CodecInfo info{};
  codec_get_info(&info);
  return info.version;
}

}  // namespace
}  // namespace nb57::python

PYBIND11_MODULE(_nb57, m) {
  using namespace nb57::python;
  // Registers the struct with numpy and must run before FRAME_DTYPE is made below. The names
  // listed here become the field names seen in Python, so a member added to FrameRow has to be
  // added here as well.
  PYBIND11_NUMPY_DTYPE(FrameRow, time, voiced, pv, pitch, pitch_hz, res_energy, level_dbfs, lsf, voicing_index,
                       pitch_index, energy_index, lsf_index);
  m.doc() = "The nb57 codec's compiled core; use the nb57 package.";

  // Gives errors thrown in unlocked code, such as check_open() and the header errors of FileForm,
  // their Python type. Anything else escapes from rethrow_exception and is left to pybind11's
  // other translators.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const std::invalid_argument& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });

  m.attr("SAMPLE_RATE") = NB57_SAMPLE_RATE;
  m.attr("FRAME_SAMPLES") = NB57_FRAME_SAMPLES;
  m.attr("FRAME_BYTES") = NB57_FRAME_BYTES;
  m.attr("WARP_MIN") = static_cast<double>(NB57_WARP_MIN);
  m.attr("WARP_MAX") = static_cast<double>(NB57_WARP_MAX);
  m.attr("MAX_CONCEALED_FRAMES") = NB57_MAX_CONCEALED_FRAMES;
  m.attr("codec_version") = codec_version();

  m.def("encode", &encode, "audio"_a, "sample_rate"_a = NB57_SAMPLE_RATE, R"(Encode audio to coded frames.

audio: samples as a numpy array (or anything numpy.asarray takes) of int16,
    int32 (full scale 2**31, as soundfile gives them), float32 or float64
    (floats at full scale 1.0; beyond it they clip), or a list of 16-bit
    sample values; shape (n,) for mono or (n, channels), which is mixed down
    to mono by averaging the channels (at most 64 channels, and no more
    channels than frames: an array of (channels, frames) is refused with its
    shape named, pass its .T).
sample_rate: of the audio, 1000 to 384000 Hz; other than 8000 it is resampled to
    8000 Hz (libsoxr, high quality, as the nb57 tool does).

Returns bytes: 7 bytes per frame of 180 samples at 8000 Hz (22.5 ms),
ceil(n8k / 180) frames for n8k samples at 8000 Hz, the last frame padded with
silence. The same bytes as `nb57 encode` writes for the same audio.

Raises ValueError for another dtype, a shape that is not 1-D or 2-D (or not
frames by channels), NaN or infinite samples, whole numbers outside 16 bits
in a list, or a sample rate outside 1000..384000 Hz.)");

  m.def("decode", &decode, "data"_a, "warp"_a = 1.0, "comfort_noise"_a = py::none(),
        "sample_rate"_a = NB57_SAMPLE_RATE, "dtype"_a = py::dtype::of<std::int16_t>(), "force"_a = false,
        R"(Decode coded frames to audio.

data: coded bytes (bytes, bytearray, memoryview or a uint8 array): raw frames
    (.n57) or the headed form (.nb57, told apart by its magic), whose header
    is read and whose last frame's padding is dropped (scaled by warp and the
    output rate); a trailing piece shorter than a frame (7 bytes) is not
    decoded.
warp: time warp factor from 0.2 to 5.0: output duration over input duration
    (2.0 is twice as long at the same pitch).
comfort_noise: None, a dict {frame: count} or pairs (frame, count): at output
    frame `frame` (180 samples at 8000 Hz each, counted from 0) the last
    frame is repeated `count` times, then a comfort-noise frame replaces the
    next input frame (as `nb57 decode --comfort-noise frame:count`). Requests
    beyond the end of the output are not applied (RuntimeWarning).
sample_rate: of the output, 1000 to 384000 Hz; other than 8000 it is resampled.
dtype: numpy.int16, or numpy.float32 for the same samples divided by 32768.
force: decode data that does not look like coded speech. Without it, data
    that starts with another format's signature (WAV, FLAC, ...) or in which
    more than one frame in 16 has bits 54-55 set is refused with ValueError,
    as `nb57 decode` refuses it.

Returns a 1-D array: 180 samples per output frame at 8000 Hz (about
warp x 180 per input frame), resampled to sample_rate. The same samples as
`nb57 decode` writes.

Raises ValueError for a warp outside 0.2..5.0 or NaN, a bad dtype, a sample
rate outside 1000..384000 Hz, a negative frame or count, data whose items
are not bytes, data that is not coded speech (without force); TypeError when
data is not bytes-like.)");

  m.attr("FRAME_DTYPE") = py::dtype::of<FrameRow>();

  m.def("header", &header, "data"_a, R"(The file header of coded data in the headed form (.nb57), or None.

data: the start of a file (bytes-like), at least its whole header.
Returns None for raw frames (.n57), else a dict: "sample_count" (int, or None
when the writer could not know it) and "comments" (list of "KEY=value"
strings). Raises ValueError for a damaged header, TypeError when data is
not bytes-like.)");

  m.def("frames", &frames, "data"_a, R"(The parameters each coded frame carries, as the decoder reads them.

data: coded bytes (bytes-like); a trailing piece shorter than 7 bytes is
    left out.

Returns a structured array of FRAME_DTYPE, one record per frame:
    time        float64  start of the frame in s (frame x 0.0225)
    voiced      bool     pv > 0
    pv          float32  voicing probability, 0..1
    pitch       float32  pitch period in samples at 8000 Hz (16..125)
    pitch_hz    float32  8000 / pitch
    res_energy  float32  LPC residual energy per sample (16-bit units squared)
    level_dbfs  float32  10 log10(max(res_energy, 1e-10) / 32768^2)
    lsf         float32 (10,)  line spectral frequencies in Hz, ascending
    voicing_index, pitch_index, energy_index  uint8
    lsf_index   uint8 (10,)
The values `nb57 inspect` prints for a .n57 file. Raises TypeError when data
is not bytes-like.)");

  m.def("analyze", &analyze, "audio"_a, "sample_rate"_a = NB57_SAMPLE_RATE,
        R"(The encoder's analysis of each frame of audio, with the indices it codes.

audio, sample_rate: as for encode() (one record per frame that encode()
    would write).

Returns a structured array of FRAME_DTYPE (see frames()): pv, pitch and
res_energy as the encoder measured them before quantization (pitch 125 in
unvoiced frames), the LSFs as coded, and the frame's indices; the values
`nb57 inspect` prints for the same audio. Raises ValueError as encode() does.)");

  // Leaving a `with` block calls close() and returns None, so an exception raised inside the block
  // goes on to the caller.
  py::class_<Encoder>(m, "Encoder", R"(Streaming encoder: audio in pieces of any size, coded bytes out.

Encoder(sample_rate=8000): sample_rate of the audio to come, in Hz.
Each encode() returns the frames completed so far (7 bytes per 180 samples at
8000 Hz); flush() ends the stream and returns the rest, the last partial
frame padded with silence. Pieces joined give the bytes of nb57.encode on the
whole audio.)")
      .def(py::init<int>(), "sample_rate"_a = NB57_SAMPLE_RATE)
      .def("encode", &Encoder::encode, "audio"_a, R"(Encode more audio; returns the bytes of the frames it completes.

audio: int16, int32, float32 or float64 samples, shape (n,) or (n, channels), at the
encoder's sample_rate. Raises ValueError as nb57.encode does, and after
flush().)")
      .def("flush", &Encoder::flush, "End the input; returns the last frames' bytes. Raises ValueError if flushed before.")
      .def_property_readonly("sample_rate", &Encoder::sample_rate, "Sample rate of the input, Hz.")
      .def_property_readonly("frames", &Encoder::frames, "Frames coded so far (7 bytes, 180 samples at 8000 Hz each).")
      .def_property_readonly("finished", &Encoder::finished, "True after flush() or close().")
      .def("close", &Encoder::close, "End the encoder without the last frames; later calls raise ValueError.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Encoder& e, const py::args&) { e.close(); },
           "Leaves a `with` block: close(). Flush inside the block to get the last frames.");

  // The default dtype is built once at import and shared by later calls. The counters and `warp`
  // are properties that take the object's mutex, so reading one while another thread decodes waits
  // for that call to end.
  py::class_<Decoder>(m, "Decoder", R"(Streaming decoder: coded bytes in pieces of any size, audio out.

Decoder(warp=1.0, sample_rate=8000, dtype=numpy.int16): warp factor 0.2..5.0
(settable at any time through the warp property; it applies from the next
frame), output sample rate in Hz, output dtype int16 or float32 (/32768).
Each decode() returns every sample that can be made before more bytes are
needed; flush() ends the stream. Pieces joined give the samples of
nb57.decode on all the bytes.)")
      .def(py::init<double, int, const py::object&>(), "warp"_a = 1.0, "sample_rate"_a = NB57_SAMPLE_RATE,
           "dtype"_a = py::dtype::of<std::int16_t>())
      .def("decode", &Decoder::decode, "data"_a, R"(Decode more bytes; returns a 1-D array of the new samples.

Bytes short of a frame are held for the next call. Raises TypeError when
data is not bytes-like, ValueError after flush().)")
      .def("flush", &Decoder::flush, R"(End the input; returns the last samples (the resampler's tail).

Bytes short of a frame are dropped. Requests not applied give a
RuntimeWarning. Raises ValueError if flushed before.)")
      .def("comfort_noise", &Decoder::comfort_noise, "count"_a, "at"_a = py::none(),
           R"(Ask for comfort noise: at output frame `at` (default: the next frame to come;
frames of 180 samples at 8000 Hz, from 0) repeat the last frame `count` times,
then play a comfort-noise frame in place of the next input frame. A later
request replaces what is left of an earlier one; at most MAX_CONCEALED_FRAMES
(2666, 60 s) are pending at once. Raises ValueError for a negative frame or a
count outside 0..2147483647.)")
      .def("conceal", &Decoder::conceal, "count"_a, "mode"_a = "comfort",
           R"(Report `count` frames lost before the next input: from the next frame to
come, each is concealed in `mode`: "comfort" (the default) with comfort noise
as comfort_noise() makes it; "repeat" decodes the last frame that arrived
again in place of each, 3 dB lower each time, with comfort noise from the
fifth lost frame in a row, and swallows no frame that arrives. Added
to what is pending, up to MAX_CONCEALED_FRAMES (2666, 60 s) in all; a longer
gap is a discontinuity, whose frames past the bound are not concealed.
Returns the frames that will be concealed. The samples come from the next
decode() or flush(). Raises ValueError for a negative count or after flush().)")
      .def_property("warp", &Decoder::warp, &Decoder::set_warp,
                    "Time warp factor 0.2..5.0 (held in single precision); ValueError outside it.")
      .def_property_readonly("sample_rate", &Decoder::sample_rate, "Sample rate of the output, Hz.")
      .def_property_readonly("dtype", &Decoder::dtype, "dtype of the output arrays.")
      .def_property_readonly("output_frames", &Decoder::output_frames,
                             "Output frames made so far (180 samples at 8000 Hz each).")
      .def_property_readonly("input_frames", &Decoder::input_frames, "Input frames (7 bytes each) taken so far.")
      .def_property_readonly("finished", &Decoder::finished, "True after flush().")
      .def("close", &Decoder::close, "End the decoder without its last samples; later calls raise ValueError.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Decoder& d, const py::args&) { d.close(); },
           "Leaves a `with` block: close(). Flush inside the block to get the last samples.")
      .def_property_readonly("header", &Decoder::header,
                             "The file header (as nb57.header gives it) once the input shows one, else None.");
}
