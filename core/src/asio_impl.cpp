// The one translation unit that compiles Asio and its SSL layer
// (ASIO_SEPARATE_COMPILATION); every other file includes only the headers.
#include <asio/impl/src.hpp>
#include <asio/ssl/impl/src.hpp>
