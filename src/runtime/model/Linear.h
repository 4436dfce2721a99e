#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "runtime/model/Kernels.h"
#include "runtime/model/ModelConfig.h"
#include "runtime/model/Safetensors.h"
#include "runtime/model/ThreadPool.h"

namespace penwhisk::runtime {

/// A linear layer y = x W^T (+ b) with W [out, in], either 4-bit quantized or stored in float
/// form (F32/F16/BF16), both read straight from the loaded weight memory.
struct Linear {
  int in = 0;
  int out = 0;
  std::optional<kernels::QuantMatrix> quant;
  const TensorView* dense = nullptr;  // [out, in] when not quantized
  std::vector<float> bias;            // [out] or empty

  /// Elements stored for this layer, counted the way MLX counts a module's parameters
  /// (a packed uint32 word is one element).
  int64_t storedElements() const;
  /// Dequantizes (or converts) row r of W: out [in].
  void row(int r, float* out) const;
};

/// Builds the layer at path ("model.layers.0.self_attn.q_proj") from path.weight and, when
/// quantized, path.scales and path.biases; with withBias it also reads path.bias. Checks every
/// dtype and shape and throws LoadError naming the tensor otherwise.
Linear loadLinear(const WeightStore& weights, const ModelConfig& config, const std::string& path,
                  int in, int out, bool withBias);

/// Reads a float vector (norm weights, biases) of exactly n elements.
std::vector<float> loadVector(const WeightStore& weights, const std::string& name, int64_t n);

/// Activations x [tokens, cols] prepared once for every layer that reads them: the kernels want
/// them as int8 groups, and q, k and v (or gate and up) share one input.
class LinearInput final {
 public:
  LinearInput(const float* x, int tokens, int cols) : m_x(x), m_tokens(tokens), m_cols(cols) {}

  const float* x() const { return m_x; }
  int tokens() const { return m_tokens; }
  int cols() const { return m_cols; }

 private:
  friend class MatmulEngine;
  const float* m_x;
  int m_tokens;
  int m_cols;
  int m_q8GroupSize = 0;
};

/// Runs linear layers on the thread pool with the kernels chosen for this CPU, keeping the
/// converted activations in buffers it reuses between calls.
class MatmulEngine final {
 public:
  explicit MatmulEngine(ThreadPool& pool) : m_pool(pool) {}

  /// y [tokens, layer.out] = input [tokens, layer.in] * W^T (+ bias).
  void run(const Linear& layer, LinearInput& input, float* y);
  /// Several layers reading the same input (q, k, v; gate, up) in one job.
  void runGroup(std::initializer_list<std::pair<const Linear*, float*>> layers, LinearInput& input);

  /// Bytes held in reusable buffers; trim() gives them back.
  size_t cachedBytes() const;
  void trim();

  ThreadPool& pool() { return m_pool; }

  /// Once `stop` is requested, jobs skip what is left of their work (results are then garbage);
  /// an empty token never stops. Set for one forward pass by StopScope.
  void setStop(std::stop_token stop) { m_stop = std::move(stop); }
  bool stopRequested() const { return m_stop.stop_requested(); }

 private:
  enum class Path { q8, reference, dense };
  Path pathFor(const Linear& layer) const;
  void runRows(const Linear& layer, Path path, const LinearInput& input, float* y, int begin,
               int end);
  void prepareQ8(LinearInput& input, int groupSize);

  ThreadPool& m_pool;
  std::vector<int8_t> m_q8;       // [tokens, cols]
  std::vector<float> m_q8Scales;  // [tokens, cols / groupSize]
  std::vector<float> m_q8Sums;    // [tokens, cols / groupSize]
  const LinearInput* m_preparedFor = nullptr;
  std::stop_token m_stop;
};

/// Gives the engine a stop token for the lifetime of the scope (one forward pass).
class StopScope final {
 public:
  StopScope(MatmulEngine& engine, std::stop_token stop) : m_engine(engine) {
    m_engine.setStop(std::move(stop));
  }
  ~StopScope() { m_engine.setStop({}); }
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  MatmulEngine& m_engine;
};

}  // namespace penwhisk::runtime
