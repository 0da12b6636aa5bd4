#pragma once
// The one family of errors that carry a sentence for the user.
//
// Every error this code base raises for a person to read derives from
// SentenceError: what() is one finished English sentence, fit to be shown as
// it is, and never holds a secret. Subtypes add only what a caller acts on
// (a status code, the fields a remote could not send); catch a subtype only
// where the behaviour differs, and SentenceError everywhere else.
#include <exception>
#include <stdexcept>
#include <string>

namespace brindle {

class SentenceError : public std::runtime_error {
public:
    explicit SentenceError(const std::string& sentence) : std::runtime_error(sentence) {}
    std::string message() const { return what(); }
};

// The error an integration raises.
class ServiceFailure : public SentenceError {
public:
    using SentenceError::SentenceError;
};

// The sentence of any error: what() of a standard exception (the sentence of
// every SentenceError), else a general sentence.
std::string sentenceOf(const std::exception_ptr& error);

}  // namespace brindle
