#include "SwaySession.h"

#include "SwayIpcFraming.h"

namespace nimbrel::port {

SwaySession& SwaySession::Process() {
    static SwaySession& session = *new SwaySession;
    return session;
}

std::optional<std::string> SwaySession::Tree(const std::string& path, Clock::time_point deadline,
                                             std::string& failure) {
    if (!_turn.Begin(deadline)) {
        failure = SwayIpcNotAnsweringText(path);
        return std::nullopt;
    }
    std::optional<std::string> tree = TreeOnTurn(path, deadline, failure);
    _turn.End();
    return tree;
}

std::optional<std::string> SwaySession::TreeOnTurn(const std::string& path,
                                                   Clock::time_point deadline,
                                                   std::string& failure) {
    if (_connection && (_connection->Path() != path || !_connection->StillOpen())) {
        _connection.reset();
    }
    bool kept = _connection != nullptr;
    std::optional<std::string> tree = AskOnce(path, deadline, failure);
    // A compositor that ended the kept connection while the request was on its way (it restarted)
    // gets the request once more on a new one, in what is left of the time.
    if (!tree && kept && Clock::now() < deadline) {
        tree = AskOnce(path, deadline, failure);
    }
    return tree;
}

std::optional<std::string> SwaySession::AskOnce(const std::string& path, Clock::time_point deadline,
                                                std::string& failure) {
    if (!_connection) {
        _connection = SwayIpcConnection::Open(path, deadline, failure);
        if (!_connection) {
            return std::nullopt;
        }
    }
    std::optional<std::string> tree = _connection->Ask(kSwayIpcGetTree, {}, deadline, failure);
    if (!tree) {
        _connection.reset();
    }
    return tree;
}

}  // namespace nimbrel::port
