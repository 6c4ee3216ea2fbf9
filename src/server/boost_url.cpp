// Boost.URL is compiled into the program from its headers, once, here.
#include <boost/url/src.hpp>
