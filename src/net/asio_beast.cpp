// The one translation unit that holds the compiled Asio and Beast code.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
