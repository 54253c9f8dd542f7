#include "net/http_client.h"

#include "support/error.h"

namespace korvane::net {

struct TIdHTTP::Impl {};

TIdHTTP::TIdHTTP() : m_impl(std::make_unique<Impl>()) {}
TIdHTTP::~TIdHTTP() = default;

void TIdHTTP::Get(const std::string&, Stream&) { throw Error("FIXME: not built yet"); }

std::int32_t TIdHTTP::responseContentLength() const { return -1; }

} // namespace korvane::net
