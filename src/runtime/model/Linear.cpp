/*
 * Loads linear layers from the weight store, checking the quantized and float layouts, and runs
 * them through MatmulEngine. runGroup picks one kernel path for layers that share an input. On the
 * q8 path it converts that input to int8 groups once through prepareQ8, then spreads the rows of
 * all layers over the thread pool as one concatenated range, and adds biases after the job. The
 * int8 buffers belong to the engine and are reused while the same LinearInput and group size come
 * back.
 */
#include "runtime/model/Linear.h"

#include <algorithm>

#include "runtime/model/LoadError.h"

namespace penwhisk::runtime {

namespace {

std::string shapeText(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    text += (i ? ", " : "") + std::to_string(shape[i]);
  }
  return text + "]";
}

void expectShape(const std::string& name, const TensorView& view, std::vector<int64_t> shape) {
  if (view.shape != shape) {
    throw LoadError("weight \"" + name + "\" has shape " + shapeText(view.shape) + ", expected " +
                    shapeText(shape));
  }
}

void expectFloat(const std::string& name, const TensorView& view) {
  if (view.dtype == DType::u32) {
    throw LoadError("weight \"" + name + "\" has dtype U32, expected a float type");
  }
}

// Rows per chunk so that one chunk does at least this many multiply-adds: handing out less
// work costs more in thread wake-ups than it saves.
constexpr int64_t kMinChunkWork = 1 << 16;

// With in 4096 and one token, the work is 4096, giving 16 rows, already a multiple of 4. With 8
// tokens the work is 32768, giving 2 rows, which is rounded up to 32.
int64_t rowGrain(const Linear& layer, int tokens, int64_t multiple) {
  const int64_t work = static_cast<int64_t>(layer.in) * std::max(1, tokens);
  const int64_t rows = std::max<int64_t>(1, kMinChunkWork / work);
  return (rows + multiple - 1) / multiple * multiple;
}

}  // namespace

int64_t Linear::storedElements() const {
  int64_t n = static_cast<int64_t>(bias.size());
  if (quant) {
    // This counts eight 4-bit values per packed uint32 word, so each row holds cols / 8 words.
    n += static_cast<int64_t>(quant->rows) * quant->cols / 8;
    // Counts one scale and one bias per group in each row.
    n += 2 * static_cast<int64_t>(quant->rows) * quant->groups();
  } else if (dense != nullptr) {
    n += dense->numel();
  }
  return n;
}

void Linear::row(int r, float* outRow) const {
  if (quant) {
    kernels::dequantizeRowRef(*quant, r, outRow);
  } else {
    // Dense rows are contiguous, so row r starts r * in elements in, measured in bytes of the
    // stored dtype.
    kernels::toFloat(dense->data + static_cast<size_t>(r) * in * dtypeSize(dense->dtype),
                     dense->dtype, static_cast<size_t>(in), outRow);
  }
}

std::vector<float> loadVector(const WeightStore& weights, const std::string& name, int64_t n) {
  const TensorView& view = weights.require(name);
  expectFloat(name, view);
  expectShape(name, view, {n});
  std::vector<float> values(static_cast<size_t>(n));
  kernels::toFloat(view.data, view.dtype, values.size(), values.data());
  return values;
}

Linear loadLinear(const WeightStore& weights, const ModelConfig& config, const std::string& path,
                  int in, int out, bool withBias) {
  Linear layer;
  layer.in = in;
  layer.out = out;
  const std::string weightName = path + ".weight";
  const TensorView& weight = weights.require(weightName);
  const TensorView* scales = weights.find(path + ".scales");
  const auto quant = config.quantizationFor(path);
  // Whether a layer is quantized is decided by the presence of a .scales tensor; the config only
  // supplies its parameters.
  if (scales != nullptr) {
    if (!quant) {
      throw LoadError("weight \"" + path + "\" is quantized but config.json gives no quantization");
    }
    if (in % quant->groupSize != 0) {
      throw LoadError("layer \"" + path + "\": input size " + std::to_string(in) +
                      " is not a multiple of the group size");
    }
    const TensorView& biases = weights.require(path + ".biases");
    if (weight.dtype != DType::u32) {
      throw LoadError("weight \"" + weightName + "\" is quantized but not U32");
    }
    // For example, in 4096 with 4 bits gives 512 packed words per row.
    expectShape(weightName, weight, {out, in * quant->bits / 32});
    expectFloat(path + ".scales", *scales);
    expectShape(path + ".scales", *scales, {out, in / quant->groupSize});
    expectShape(path + ".biases", biases, {out, in / quant->groupSize});
    if (biases.dtype != scales->dtype) {
      throw LoadError("layer \"" + path + "\": scales and biases differ in dtype");
    }
    kernels::QuantMatrix q;
    q.packed = reinterpret_cast<const uint8_t*>(weight.data);
    q.scales = scales->data;
    q.biases = biases.data;
    q.scaleType = scales->dtype;
    q.rows = out;
    q.cols = in;
    q.groupSize = quant->groupSize;
    layer.quant = q;
  } else {
    expectFloat(weightName, weight);
    expectShape(weightName, weight, {out, in});
    // Keeps the address of the store's view rather than a copy, so reading the layer depends on
    // the WeightStore still being alive.
    layer.dense = &weight;
  }
  if (withBias) {
    layer.bias = loadVector(weights, path + ".bias", out);
  }
  return layer;
}

void MatmulEngine::prepareQ8(LinearInput& input, int groupSize) {
  // Lets q, k and v, or gate and up, reuse one conversion. The group-size check also catches a new
  // LinearInput built at a reused address, because its m_q8GroupSize starts at 0.
  if (m_preparedFor == &input && input.m_q8GroupSize == groupSize) {
    return;
  }
  m_preparedFor = &input;
  const size_t elements = static_cast<size_t>(input.m_tokens) * input.m_cols;
  // Assumes cols is a multiple of groupSize, which loadLinear checks for the layer's input size.
  const size_t groups = elements / groupSize;
  m_q8.resize(elements);
  m_q8Scales.resize(groups);
  m_q8Sums.resize(groups);
  const int cols = input.m_cols;
  m_pool.parallelFor(
      input.m_tokens, std::max(1, 16384 / input.m_cols), [&](int64_t begin, int64_t end) {
        const size_t perToken = static_cast<size_t>(cols / groupSize);
        kernels::kernelSet().quantizeQ8(input.m_x + begin * cols, static_cast<int>(end - begin),
                                        cols, groupSize, m_q8.data() + begin * cols,
                                        m_q8Scales.data() + begin * perToken,
                                        m_q8Sums.data() + begin * perToken);
      });
  input.m_q8GroupSize = groupSize;
}

MatmulEngine::Path MatmulEngine::pathFor(const Linear& layer) const {
  const kernels::KernelSet& ks = kernels::kernelSet();
  if (!layer.quant) {
    return Path::dense;
  }
  // Group sizes that are not a multiple of 64 fall back to the reference kernel. The q8 path is
  // taken only when the kernel set provides q8Matmul.
  if (layer.quant->groupSize % 64 != 0) {
    return Path::reference;
  }
  return ks.q8Matmul != nullptr ? Path::q8 : Path::reference;
}

void MatmulEngine::runRows(const Linear& layer, Path path, const LinearInput& input, float* y,
                           int begin, int end) {
  const kernels::KernelSet& ks = kernels::kernelSet();
  const int tokens = input.tokens();
  switch (path) {
    case Path::q8: {
      const kernels::Q8View view{m_q8.data(), m_q8Scales.data(), m_q8Sums.data(),
                                 tokens,      input.cols(),      layer.quant->groupSize};
      ks.q8Matmul(*layer.quant, view, y, begin, end);
      return;
    }
    case Path::reference:
      // The reference kernel reads the float activations directly, so no q8 preparation is needed
      // on this path.
      kernels::quantMatmulRef(*layer.quant, input.x(), tokens, y, begin, end);
      return;
    case Path::dense: {
      // Each weight row is converted once and then dotted with every token. Output y is [tokens,
      // out], so row r's result lands in column r of each token's output.
      std::vector<float> row(layer.in);  // [in]
      for (int r = begin; r < end; ++r) {
        layer.row(r, row.data());
        for (int t = 0; t < tokens; ++t) {
          y[static_cast<size_t>(t) * layer.out + r] =
              kernels::dotRef(row.data(), input.x() + static_cast<size_t>(t) * layer.in, layer.in);
        }
      }
      return;
    }
  }
}

void MatmulEngine::run(const Linear& layer, LinearInput& input, float* y) {
  runGroup({{&layer, y}}, input);
}

void MatmulEngine::runGroup(std::initializer_list<std::pair<const Linear*, float*>> layers,
                            LinearInput& input) {
  const int tokens = input.tokens();
  const std::vector<std::pair<const Linear*, float*>> list(layers);
  // The whole group must share the first layer's path. On the q8 path its members must also share
  // the group size, because one prepared int8 buffer serves them all.
  const Path path = pathFor(*list.front().first);
  for (const auto& [layer, y] : list) {
    const bool sameGroup = !layer->quant || !list.front().first->quant ||
                           layer->quant->groupSize == list.front().first->quant->groupSize;
    if (pathFor(*layer) != path || !sameGroup) {
      // Mixed layers (a per-layer override): run them one by one.
      for (const auto& [single, out] : list) {
        // A one-layer list always passes the check above, so this recursion ends after one level.
        runGroup({{single, out}}, input);
      }
      return;
    }
  }
  if (path == Path::q8) {
    prepareQ8(input, list.front().first->quant->groupSize);
  }
  // One job over the rows of all layers: fewer hand-offs between threads per token.
  std::vector<int64_t> offsets;  // [layers + 1]
  int64_t grain = 1;
  offsets.push_back(0);
  // Many tokens meet the weights in panels of up to 32 rows: a chunk of whole panels wastes
  // no work on a partial one.
  const int64_t rowMultiple = tokens >= 8 ? 32 : 4;
  for (const auto& [layer, y] : list) {
    // Concatenates the layers' rows. For example, q 4096, k 1024 and v 1024 give offsets 0, 4096,
    // 5120 and 6144.
    offsets.push_back(offsets.back() + layer->out);
    grain = std::max(grain, rowGrain(*layer, tokens, rowMultiple));
  }
  // Many tokens make a chunk long (most of a second on the scalar kernels): it runs in pieces
  // of whole panels, or of a few rows, with a look at the stop token before each.
  const int64_t piece = tokens < 8 ? offsets.back() : (path == Path::q8 ? rowMultiple : int64_t{4});
  m_pool.parallelFor(offsets.back(), grain, [&](int64_t begin, int64_t end) {
    for (int64_t first = begin; first < end && !stopRequested(); first += piece) {
      const int64_t last = std::min(end, first + piece);
      for (size_t i = 0; i < list.size(); ++i) {
        // A chunk may straddle layers. For example, [4000, 4200) with the offsets above runs q
        // rows 4000 to 4095 and k rows 0 to 103.
        const int64_t from = std::max(first, offsets[i]);
        const int64_t to = std::min(last, offsets[i + 1]);
        if (from < to) {
          runRows(*list[i].first, path, input, list[i].second, static_cast<int>(from - offsets[i]),
                  static_cast<int>(to - offsets[i]));
        }
      }
    }
  });
  // Biases are added serially after the job, once every row has been written.
  for (const auto& [layer, y] : list) {
    if (!layer->bias.empty()) {
      for (int t = 0; t < tokens; ++t) {
        float* yt = y + static_cast<size_t>(t) * layer->out;
        for (int r = 0; r < layer->out; ++r) {
          yt[r] += layer->bias[r];
        }
      }
    }
  }
}

size_t MatmulEngine::cachedBytes() const {
  // m_q8 holds int8, so its capacity is already in bytes.
  return m_q8.capacity() + (m_q8Scales.capacity() + m_q8Sums.capacity()) * sizeof(float);
}

void MatmulEngine::trim() {
  // Assigning {} gives the capacity back. Clearing m_preparedFor makes the next prepareQ8 rebuild
  // the buffers.
  m_q8 = {};
  m_q8Scales = {};
  m_q8Sums = {};
  m_preparedFor = nullptr;
}

}  // namespace penwhisk::runtime
