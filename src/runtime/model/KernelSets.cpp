// Which kernel set runs: the best one the CPU supports, or the one PENWHISK_RUNTIME_KERNELS
// names. A request that cannot be honoured is logged with the kernels that run instead, so that
// a benchmark or a bug report never silently measures something else.
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/Logger.h"
#include "runtime/model/Kernels.h"

namespace penwhisk::runtime::kernels {

namespace {

// Also the left side of the "NAME=value: " prefix of every log message about the request.
constexpr const char* kVariable = "PENWHISK_RUNTIME_KERNELS";

// The value as it may appear in a log line: printable ASCII only, bounded.
std::string printable(const char* value) {
  std::string text;
  // Stops once the text reaches 64 characters; an escape adds four at once, so the text may end a
  // little past that.
  for (const char* c = value; *c != '\0' && text.size() < 64; ++c) {
    if (*c >= 0x20 && *c < 0x7f) {
      text += *c;
    } else {
      char escaped[8];
      // Example: byte 0x1b becomes the four characters "\x1b".
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(*c));
      text += escaped;
    }
  }
  return text;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    // Example: {"a", "b"} gives "a, b"; an empty list gives "".
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

#if defined(__x86_64__)
// Features that not every compiler's __builtin_cpu_supports knows (Clang 14 lacks both), read
// from CPUID; the OS support for AVX state is part of the "avx2" check they go with.
bool cpuHasF16c() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // CPUID leaf 1, ECX bit 29 is the F16C flag; a zero return means the leaf is not available.
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 29)) != 0;
}

bool cpuHasAvxVnni() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // CPUID leaf 7, subleaf 1, EAX bit 4 is the AVX-VNNI flag.
  return __get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx) != 0 && (eax & (1u << 4)) != 0;
}
#endif

class Registry final {
 public:
  // Sets are added from least to most capable, so the last one is the best the CPU runs, which
  // chooseKernelSet picks by default; the four slots of m_all hold the most any branch adds.
  Registry() {
    m_all[m_count++] = KernelSet{};
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool avx2 =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && cpuHasF16c();
    if (avx2) {
      m_all[m_count++] = avx2KernelSet();
      if (cpuHasAvxVnni()) {
        m_all[m_count++] = avx2VnniKernelSet();
      }
    }
    // Requiring the avx2 check as well means the AVX-512 set is never added without the AVX2 one
    // before it.
    if (avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vnni")) {
      m_all[m_count++] = avx512KernelSet();
    }
#endif
#if defined(__aarch64__)
    m_all[m_count++] = neonKernelSet();
    if (neonDotprodSupported()) {
      m_all[m_count++] = neonDotprodKernelSet();
    }
#endif
    const KernelChoice choice = chooseKernelSet(std::getenv(kVariable), m_all, m_count);
    // The variable is read here only, on the registry's first use; later changes to it have no
    // effect.
    m_current.store(&m_all[choice.index]);
    if (!choice.message.empty()) {
      // A matched request logs at info, a fallback at warning, and no request logs nothing.
      logger().log(choice.honoured ? LogLevel::info : LogLevel::warning, choice.message);
    }
  }

  const KernelSet* all(int& count) const {
    count = m_count;
    return m_all;
  }
  const KernelSet& current() const {
    return *m_current.load(std::memory_order_relaxed);
  }
  // Switches only among sets this CPU runs; an unknown name leaves the current set unchanged and
  // returns false.
  bool use(std::string_view name) {
    for (int i = 0; i < m_count; ++i) {
      if (name == m_all[i].name) {
        m_current.store(&m_all[i]);
        return true;
      }
    }
    return false;
  }

 private:
  KernelSet m_all[4];
  int m_count = 0;
  std::atomic<const KernelSet*> m_current{nullptr};
};

Registry& registry() {
  // Built on the first call to any public function below, which also chooses and logs the kernel
  // set.
  static Registry instance;
  return instance;
}

}  // namespace

std::vector<std::string> knownKernelSetNames() {
#if defined(__x86_64__)
  return {"scalar", "avx2", "avx2-vnni", "avx512"};
#elif defined(__aarch64__)
  return {"scalar", "neon", "neon-dotprod"};
#else
  return {"scalar"};
#endif
}

// Example: on a CPU running scalar and avx2, "avx512" is a known name, so the message says the CPU
// lacks it and avx2 runs; "foo" gets "no kernels of that name" instead.
KernelChoice chooseKernelSet(const char* requested, const KernelSet* available, int count) {
  KernelChoice choice;
  // count must be at least 1; the registry always supplies its default set first.
  choice.index = count - 1;
  if (requested == nullptr || *requested == '\0') {
    return choice;
  }
  const std::string asked = requested;
  // The requested value goes through printable, so control bytes from the environment never reach
  // the log raw.
  const std::string prefix = std::string(kVariable) + "=" + printable(requested) + ": ";
  std::vector<std::string> runnable;
  for (int i = 0; i < count; ++i) {
    runnable.push_back(available[i].name);
    if (asked == available[i].name) {
      choice.index = i;
      choice.message = prefix + "running the " + asked + " kernels";
      return choice;
    }
  }
  choice.honoured = false;
  const std::string best = available[count - 1].name;
  const std::vector<std::string> known = knownKernelSetNames();
  if (std::find(known.begin(), known.end(), asked) == known.end()) {
    choice.message = prefix + "no kernels of that name (known: " + joined(known) +
                     "); running the " + best + " kernels instead";
  } else {
    choice.message = prefix + "this CPU lacks the instructions of the " + asked +
                     " kernels (it runs " + joined(runnable) + "); running the " + best +
                     " kernels instead";
  }
  return choice;
}

const KernelSet& kernelSet() {
  return registry().current();
}

const KernelSet* availableKernelSets(int& count) {
  return registry().all(count);
}

bool useKernelSet(std::string_view name) {
  return registry().use(name);
}

}  // namespace penwhisk::runtime::kernels
