// Asio's, Asio SSL's and Beast's compiled parts, once for the whole program.
// Every file that uses them is compiled with BOOST_ASIO_SEPARATE_COMPILATION
// and BOOST_BEAST_SEPARATE_COMPILATION (the runtime library passes both on
// to everything that links it), so their headers only declare what is
// defined here instead of every file compiling its own copy.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
