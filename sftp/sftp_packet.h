#pragma once
// The one SFTP packet this program reads itself, beside libssh2 (which
// reads every other one, file attributes included): the STATUS that answers
// a request of its own. Pure bytes in, facts out; a packet is given whole,
// its 4-byte length in front.
#include <cstdint>
#include <optional>
#include <string>

// The body length a packet's first 4 bytes announce; none before 4 bytes.
std::optional<uint32_t> AnnouncedLength(const std::string& bytes);

// Whether `packet` carries request id `id` after its type, as every answer
// to a request does.
bool AnswersRequest(const std::string& packet, uint32_t id);

// The status code of `packet` when it is a STATUS packet answering request
// `id`; none for any other packet, or one cut short.
std::optional<uint32_t> StatusAnswering(const std::string& packet, uint32_t id);
