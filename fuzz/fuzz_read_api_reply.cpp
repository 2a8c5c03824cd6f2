// Fuzzes the app's reading of service replies: any body must give either a
// whole record or a reader error, never a crash or a partly read record.
#include <cstddef>
#include <cstdint>

#include "model/ApiRecords.hpp"

using namespace quillvane::app;

namespace {

template <typename Record>
void readAs(const QByteArray& body) {
  auto result = readRecord<Record>(body);
  if (!result) {
    if (result.error().domain != QLatin1String(ApiErrorDomain::kJsonReader)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  readAs<AuthResponse>(body);
  readAs<UserMeResponse>(body);
  readAs<NodesResponse>(body);
  readAs<EmptyResponse>(body);
  return 0;
}
