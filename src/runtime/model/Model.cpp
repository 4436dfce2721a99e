/*
 * Builds a decoder-only transformer from the weight store and runs forward passes over a batch of
 * token ids. For each layer, forward normalizes, projects q, k and v, applies rotary embeddings
 * from a per-pass table, stores keys and values in the cache, attends, and runs the gated MLP,
 * adding both outputs to the residual stream. The cache length advances only when the pass was not
 * stopped. Scratch buffers persist between passes and are freed when the bytes they hold exceed
 * the process-wide cache limit.
 */
#include "runtime/model/Model.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>

#include "runtime/model/LoadError.h"

namespace penwhisk::runtime {

namespace {

// Defaults to the largest size_t, so scratch buffers are never trimmed until setCacheLimit lowers
// it.
std::atomic<size_t> g_cacheLimit{std::numeric_limits<size_t>::max()};

// Inverse frequencies of the rotary embedding, with the "llama3" long-context rescaling: low
// frequencies are divided by the factor, high ones kept, the band between blended smoothly.
std::vector<float> inverseFrequencies(const ModelConfig& c) {
  const int half = c.headDim / 2;
  std::vector<float> inv(half);
  for (int i = 0; i < half; ++i) {
    // freq = theta^(-2i / headDim), which runs from 1 down toward 1 / theta.
    double freq = 1.0 / std::pow(static_cast<double>(c.ropeTheta), 2.0 * i / c.headDim);
    if (c.ropeScaling) {
      const RopeScaling& s = *c.ropeScaling;
      const double lowWavelen = s.originalMaxPositions / s.lowFreqFactor;
      const double highWavelen = s.originalMaxPositions / s.highFreqFactor;
      const double wavelen = 2.0 * std::numbers::pi / freq;
      // Example: originalMaxPositions 8192 with factors 1 and 4 gives bands at wavelengths 8192
      // and 2048. A wavelength of 4096 gets smooth = (2 - 1) / 3 = 1/3.
      if (wavelen > lowWavelen) {
        freq /= s.factor;
      } else if (wavelen >= highWavelen) {
        const double smooth = (s.originalMaxPositions / wavelen - s.lowFreqFactor) /
                              (s.highFreqFactor - s.lowFreqFactor);
        freq = (1.0 - smooth) * freq / s.factor + smooth * freq;
      }
    }
    inv[i] = static_cast<float>(freq);
  }
  return inv;
}

}  // namespace

void setCacheLimit(size_t bytes) {
  g_cacheLimit.store(bytes);
}
size_t cacheLimit() {
  return g_cacheLimit.load();
}

Model::Model(const std::filesystem::path& directory, ModelConfig config)
    : m_config(std::move(config)),
      m_weights(directory),
      m_cache(m_config.numLayers, m_config.numKvHeads, m_config.headDim),
      m_engine(ThreadPool::shared()) {
  const ModelConfig& c = m_config;
  const int hidden = c.hiddenSize;
  const int qWidth = c.numHeads * c.headDim;
  const int kvWidth = c.numKvHeads * c.headDim;
  // The embedding is loaded as a Linear with out = vocabSize, so each row is a token's vector.
  // This lets it serve as the output head when embeddings are tied.
  m_embedding = loadLinear(m_weights, c, "model.embed_tokens", hidden, c.vocabSize, false);
  if (!c.tieWordEmbeddings) {
    m_lmHead = loadLinear(m_weights, c, "lm_head", hidden, c.vocabSize, false);
  }
  for (int i = 0; i < c.numLayers; ++i) {
    const std::string p = "model.layers." + std::to_string(i) + ".";
    Layer layer;
    layer.inputNorm = loadVector(m_weights, p + "input_layernorm.weight", hidden);
    layer.attentionNorm = loadVector(m_weights, p + "post_attention_layernorm.weight", hidden);
    layer.q = loadLinear(m_weights, c, p + "self_attn.q_proj", hidden, qWidth, c.attentionBias);
    layer.k = loadLinear(m_weights, c, p + "self_attn.k_proj", hidden, kvWidth, c.attentionBias);
    layer.v = loadLinear(m_weights, c, p + "self_attn.v_proj", hidden, kvWidth, c.attentionBias);
    layer.o = loadLinear(m_weights, c, p + "self_attn.o_proj", qWidth, hidden, false);
    layer.gate = loadLinear(m_weights, c, p + "mlp.gate_proj", hidden, c.intermediateSize, false);
    layer.up = loadLinear(m_weights, c, p + "mlp.up_proj", hidden, c.intermediateSize, false);
    layer.down = loadLinear(m_weights, c, p + "mlp.down_proj", c.intermediateSize, hidden, false);
    m_layers.push_back(std::move(layer));
  }
  m_finalNorm = loadVector(m_weights, "model.norm.weight", hidden);
  m_invFrequencies = inverseFrequencies(c);
}

int64_t Model::storedElements() const {
  // When embeddings are tied, m_lmHead has neither quant nor dense and no bias, so it adds 0.
  int64_t n = m_embedding.storedElements() + m_lmHead.storedElements();
  n += static_cast<int64_t>(m_finalNorm.size());
  for (const Layer& layer : m_layers) {
    n += static_cast<int64_t>(layer.inputNorm.size() + layer.attentionNorm.size());
    for (const Linear* l :
         {&layer.q, &layer.k, &layer.v, &layer.o, &layer.gate, &layer.up, &layer.down}) {
      n += l->storedElements();
    }
  }
  return n;
}

void Model::resetCache() {
  m_cache.clear();
}

void Model::embed(const int* tokens, int count, float* out) {
  for (int t = 0; t < count; ++t) {
    // Ids are checked before the parallel job, so the exception is thrown on the caller's thread.
    if (tokens[t] < 0 || tokens[t] >= m_config.vocabSize) {
      throw std::out_of_range("token id " + std::to_string(tokens[t]) + " outside the vocabulary");
    }
  }
  m_engine.pool().parallelFor(count, 8, [&](int64_t begin, int64_t end) {
    for (int64_t t = begin; t < end; ++t) {
      m_embedding.row(tokens[t], out + t * m_config.hiddenSize);
    }
  });
}

void Model::rotaryTable(int count, int firstPosition, float* table) {
  const int half = m_config.headDim / 2;
  m_engine.pool().parallelFor(count, 64, [&](int64_t begin, int64_t end) {
    for (int64_t t = begin; t < end; ++t) {
      const float position = static_cast<float>(firstPosition + t);
      // Each token's row holds headDim floats: half cosines, then half sines. rope reads the rows
      // with that same t * dim stride.
      float* cosines = table + t * 2 * half;  // [headDim / 2]
      float* sines = cosines + half;          // [headDim / 2]
      for (int i = 0; i < half; ++i) {
        const float angle = position * m_invFrequencies[i];
        cosines[i] = std::cos(angle);
        sines[i] = std::sin(angle);
      }
    }
  });
}

void Model::rope(float* x, int count, int heads, const float* table) {
  const int dim = m_config.headDim;
  const int half = dim / 2;
  // Aims for about 4096 values per chunk. With 32 heads of dim 128, that is one token per chunk.
  const int64_t grain = std::max<int64_t>(1, 4096 / (static_cast<int64_t>(heads) * dim));
  m_engine.pool().parallelFor(count, grain, [&](int64_t begin, int64_t end) {
    for (int64_t t = begin; t < end; ++t) {
      const float* cosines = table + t * dim;
      const float* sines = cosines + half;
      for (int h = 0; h < heads; ++h) {
        float* v = x + (t * heads + h) * dim;  // [headDim]
        for (int i = 0; i < half; ++i) {
          const float a = v[i];
          const float b = v[i + half];
          // Rotates each pair (i, i + half) by the position's angle, using the split-half layout
          // rather than adjacent pairs.
          v[i] = a * cosines[i] - b * sines[i];
          v[i + half] = b * cosines[i] + a * sines[i];
        }
      }
    }
  });
}

void Model::attention(int layer, int count, const float* q, float* out) {
  const ModelConfig& c = m_config;
  const int dim = c.headDim;
  // The number of query heads that share each KV head.
  const int groupHeads = c.numHeads / c.numKvHeads;
  // The cache has not been advanced yet, so this pass's tokens sit at positions first through
  // first + count - 1.
  const int first = m_cache.length();
  const float scale = 1.0f / std::sqrt(static_cast<float>(dim));
  const kernels::KernelSet& ks = kernels::kernelSet();
  const kernels::KvView kv = m_cache.view(layer);
  ThreadPool& pool = m_engine.pool();
  // One task per (token, KV head, part of the context): the query heads sharing a KV head read
  // its rows together. A few tokens (decode) give too few tasks for the cores, so their long
  // contexts are cut into parts; the task that finishes the last part of a (token, KV head)
  // merges them, so no thread waits for a merge pass after the job.
  const int64_t pairs = static_cast<int64_t>(count) * c.numKvHeads;
  // Aims for about four tasks per pool thread. The split is limited by the context length over
  // kMinPartPositions and clamped to the range 1 to kMaxParts; for example, a pool of 16 with one
  // token and 8 KV heads asks for 8 parts.
  const int parts = static_cast<int>(std::clamp<int64_t>(
      std::min<int64_t>((4 * pool.size() + pairs - 1) / pairs, (first + count) / kMinPartPositions),
      1, kMaxParts));
  const size_t qWidth = static_cast<size_t>(c.numHeads) * dim;
  if (parts > 1) {
    m_attentionParts.resize(static_cast<size_t>(count) * parts * (qWidth + 2 * c.numHeads));
    // One countdown per (token, KV head), reset on each call, which the parts decrement as they
    // finish.
    m_partsLeft.assign(static_cast<size_t>(pairs), parts);
  }
  float* partOuts = m_attentionParts.data();  // [count, parts, heads, dim]
  float* partMaxes =
      partOuts + static_cast<size_t>(count) * parts * qWidth;  // [count, parts, heads]
  float* partTotals = partMaxes + static_cast<size_t>(count) * parts * c.numHeads;
  const int64_t taskWork = static_cast<int64_t>(first + count) / parts * dim * groupHeads;
  const int64_t grain = std::max<int64_t>(1, 32768 / taskWork);
  pool.parallelFor(pairs * parts, grain, [&](int64_t begin, int64_t end) {
    thread_local std::vector<float> scores, maxes, totals;
    for (int64_t task = begin; task < end && !m_engine.stopRequested(); ++task) {
      const int part = static_cast<int>(task % parts);
      const int64_t pair = task / parts;
      const int kvHead = static_cast<int>(pair % c.numKvHeads);
      const int t = static_cast<int>(pair / c.numKvHeads);
      const int positions = first + t + 1;  // causal: keys 0..first + t
      // Splits the causal range evenly. For example, 10 positions in 4 parts give [0,2), [2,5),
      // [5,7) and [7,10).
      const int from = static_cast<int>(static_cast<int64_t>(positions) * part / parts);
      const int to = static_cast<int>(static_cast<int64_t>(positions) * (part + 1) / parts);
      scores.resize(static_cast<size_t>(groupHeads) * std::max(1, to - from));
      const size_t head = static_cast<size_t>(kvHead) * groupHeads;
      const float* qt = q + t * qWidth + head * dim;
      float* ot = out + t * qWidth + head * dim;  // [groupHeads, dim]
      if (parts == 1) {
        maxes.resize(groupHeads);
        totals.resize(groupHeads);
        ks.attend(qt, groupHeads, dim, kv, kvHead, from, to, scale, scores.data(), ot, maxes.data(),
                  totals.data());
        for (int h = 0; h < groupHeads; ++h) {
          // With a single part, the result goes through mergeAttentionParts in place, so it gets
          // the same final step as merged results.
          kernels::mergeAttentionParts(ot + h * dim, &maxes[h], &totals[h], 1, 0, 0, dim,
                                       ot + h * dim);
        }
        continue;
      }
      const size_t row = static_cast<size_t>(t) * parts + part;
      float* partOut = partOuts + row * qWidth + head * dim;
      float* partMax = partMaxes + row * c.numHeads + head;
      float* partTotal = partTotals + row * c.numHeads + head;
      // A -INFINITY max and zero total make this empty part contribute nothing when the parts are
      // merged.
      if (from == to) {  // a context shorter than the parts: this part holds nothing
        std::fill_n(partMax, groupHeads, -INFINITY);
        std::fill_n(partTotal, groupHeads, 0.0f);
        std::fill_n(partOut, groupHeads * dim, 0.0f);
      } else {
        ks.attend(qt, groupHeads, dim, kv, kvHead, from, to, scale, scores.data(), partOut, partMax,
                  partTotal);
      }
      // Release this part's results; the last part to finish acquires all of them.
      if (std::atomic_ref<int>(m_partsLeft[pair]).fetch_sub(1, std::memory_order_acq_rel) != 1) {
        continue;
      }
      const size_t firstRow = static_cast<size_t>(t) * parts;
      for (int h = 0; h < groupHeads; ++h) {
        kernels::mergeAttentionParts(partOuts + firstRow * qWidth + (head + h) * dim,
                                     partMaxes + firstRow * c.numHeads + head + h,
                                     partTotals + firstRow * c.numHeads + head + h, parts, qWidth,
                                     c.numHeads, dim, ot + h * dim);
      }
    }
  });
}

bool Model::forward(const int* tokens, int count, float* logits, std::stop_token stop) {
  if (count <= 0) {
    return true;
  }
  const ModelConfig& c = m_config;
  const size_t hidden = c.hiddenSize;
  const size_t qWidth = static_cast<size_t>(c.numHeads) * c.headDim;
  const size_t kvWidth = static_cast<size_t>(c.numKvHeads) * c.headDim;
  const size_t inter = c.intermediateSize;
  const size_t n = static_cast<size_t>(count);
  const size_t dim = c.headDim;
  // Sizes the buffers as three hidden-wide (h, xn, tmp), two q-wide, two kv-wide, two
  // intermediate-wide, and one headDim-wide for the rotary table.
  m_scratch.resize(n * (3 * hidden + 2 * qWidth + 2 * kvWidth + 2 * inter + dim));
  float* h = m_scratch.data();     // [count, hidden] residual stream
  float* xn = h + n * hidden;      // [count, hidden] normed input
  float* tmp = xn + n * hidden;    // [count, hidden] layer output
  float* q = tmp + n * hidden;     // [count, heads * headDim]
  float* attn = q + n * qWidth;    // [count, heads * headDim]
  float* k = attn + n * qWidth;    // [count, kvHeads * headDim]
  float* v = k + n * kvWidth;      // [count, kvHeads * headDim]
  float* gate = v + n * kvWidth;   // [count, intermediate]
  float* up = gate + n * inter;    // [count, intermediate]
  float* rotary = up + n * inter;  // [count, headDim]: cosines and sines of each position

  embed(tokens, count, h);
  // Runs before any store, so every position this pass writes already has a block.
  m_cache.reserve(count);
  // Every job of the pass skips its work once a stop is requested: what is left of the pass
  // then runs through in microseconds, and its results are dropped.
  const StopScope scope(m_engine, stop);
  const int first = m_cache.length();
  rotaryTable(count, first, rotary);
  ThreadPool& pool = m_engine.pool();
  auto normRows = [&](const float* in, const std::vector<float>& weight, float* out, int rows) {
    // Aims for about 8192 values per chunk.
    pool.parallelFor(rows, std::max<int64_t>(1, 8192 / hidden), [&](int64_t begin, int64_t end) {
      for (int64_t t = begin; t < end; ++t) {
        kernels::rmsNorm(in + t * hidden, weight.data(), c.hiddenSize, c.rmsNormEps,
                         out + t * hidden);
      }
    });
  };
  // Seen after each long job too, so that a stop runs none of the layer's later jobs.
  for (int l = 0; l < c.numLayers && !stop.stop_requested(); ++l) {
    Layer& layer = m_layers[l];
    normRows(h, layer.inputNorm, xn, count);
    {
      LinearInput input(xn, count, c.hiddenSize);
      m_engine.runGroup({{&layer.q, q}, {&layer.k, k}, {&layer.v, v}}, input);
    }
    if (stop.stop_requested()) {
      break;
    }
    rope(q, count, c.numHeads, rotary);
    rope(k, count, c.numKvHeads, rotary);
    // Rotated keys are stored before attention, so each token can attend to itself and to earlier
    // tokens of the same pass.
    for (int t = 0; t < count; ++t) {
      m_cache.store(l, first + t, k + t * kvWidth, v + t * kvWidth);
    }
    attention(l, count, q, attn);
    if (stop.stop_requested()) {
      break;
    }
    {
      LinearInput input(attn, count, static_cast<int>(qWidth));
      m_engine.run(layer.o, input, tmp);
    }
    // Residual add of the attention output.
    for (size_t i = 0; i < n * hidden; ++i) {
      h[i] += tmp[i];
    }
    normRows(h, layer.attentionNorm, xn, count);
    {
      LinearInput input(xn, count, c.hiddenSize);
      m_engine.runGroup({{&layer.gate, gate}, {&layer.up, up}}, input);
    }
    if (stop.stop_requested()) {
      break;
    }
    // siluMul writes its result into gate in place, and gate then serves as down's input.
    pool.parallelFor(static_cast<int64_t>(n * inter), 1 << 16, [&](int64_t begin, int64_t end) {
      kernels::kernelSet().siluMul(gate + begin, up + begin, static_cast<int>(end - begin),
                                   gate + begin);
    });
    {
      LinearInput input(gate, count, c.intermediateSize);
      m_engine.run(layer.down, input, tmp);
    }
    for (size_t i = 0; i < n * hidden; ++i) {
      h[i] += tmp[i];
    }
  }
  // A stopped pass leaves the length unchanged, so positions it partly wrote are overwritten by
  // the next pass.
  if (stop.stop_requested()) {
    trimScratch();
    return false;
  }
  m_cache.advance(count);
  if (logits != nullptr) {
    // Only the last position's logits are needed to sample the next token.
    float* last = h + (n - 1) * hidden;
    // Reuses xn as the single-row input of the output head.
    kernels::rmsNorm(last, m_finalNorm.data(), c.hiddenSize, c.rmsNormEps, xn);
    LinearInput input(xn, 1, c.hiddenSize);
    // With tied embeddings, the embedding matrix doubles as the output projection.
    m_engine.run(c.tieWordEmbeddings ? m_embedding : m_lmHead, input, logits);
  }
  trimScratch();
  return true;
}

void Model::trimScratch() {
  // Counts float buffers by capacity plus the engine's int8 buffers. Everything is freed together
  // once the limit is passed.
  const size_t held =
      (m_scratch.capacity() + m_attentionParts.capacity()) * sizeof(float) + m_engine.cachedBytes();
  if (held > cacheLimit()) {
    m_scratch = {};
    m_attentionParts = {};
    m_engine.trim();
  }
}

std::unique_ptr<Model> loadModel(const std::filesystem::path& directory) {
  std::error_code error;
  // The error_code overload turns a filesystem error into false instead of throwing.
  if (!std::filesystem::is_directory(directory, error)) {
    throw LoadError(directory.string() + ": not a model folder");
  }
  return std::make_unique<Model>(directory, readModelConfig(directory));
}

int64_t countModelParameters(const Model& model) {
  // Counts elements as stored, so a packed word counts as one element.
  return model.storedElements();
}

}  // namespace penwhisk::runtime
