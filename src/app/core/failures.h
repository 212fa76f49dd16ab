#pragma once
// The application's failures. Every failure is an exception; failureText() below turns
// any of them into the text shown to the user.

#include <QString>

#include <exception>
#include <string>

// A failure with a text of its own.
class AppFailure : public std::exception {
public:
    explicit AppFailure(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// A refusal or consistency failure of the application's own logic; shown as
// "Bad state: " followed by its message.
class StateError : public AppFailure {
public:
    using AppFailure::AppFailure;
};

// A value that does not have the expected form (JSON that does not decode, a member
// of the wrong type).
class FormatError : public AppFailure {
public:
    using AppFailure::AppFailure;
};

// A reply of the wrong kind (an object where a list is expected, or the reverse).
class TypeFailure : public AppFailure {
public:
    using AppFailure::AppFailure;
};

// The failure of sign-in and register: a message written for the user.
class AuthException : public AppFailure {
public:
    explicit AuthException(QString detail) : AppFailure(std::move(detail)) {}
    const QString &detail() const { return message(); }
};

// The text of a failure as the user sees it:
//  - a state failure (StateError): "Bad state: " followed by its message;
//  - any other failure of the application's own (ApiError and AuthException among
//    them): its message, which for those two is their detail;
//  - a text thrown in place of a failure (QString): that text;
//  - any other failure: its own text (what()).
// A null exception_ptr gives empty text.
QString failureText(const std::exception &error);
QString failureText(const std::exception_ptr &error);
