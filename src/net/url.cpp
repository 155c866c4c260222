// The one translation unit that holds the compiled Boost.URL code (request
// targets, origins).
#include <boost/url/src.hpp>
