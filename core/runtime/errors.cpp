/*
 * Turns a captured exception, which must not be null, into text by rethrowing and catching it.
 */
#include "core/runtime/errors.h"

namespace brindle {

std::string sentenceOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "The command could not be carried out.";
    }
}

}  // namespace brindle
