#pragma once
// SIZE and MDTM asked about many files at once, for servers without MLST.
// Their answers name no file, so they pair with their questions by place
// alone, which holds only on a server that works on one command after the
// other: a server that handles several at a time answers in the order it
// finishes them. Such servers are known by their welcome; one whose welcome
// names no such implementation gets one question at a time.
#include <string>
#include <vector>

#include "ftp/named_answers.h"

// Whether the welcome names a server implementation that reads, carries out
// and answers each command before it reads the next.
bool AnswersInOrder(const std::string& welcome);

// The commands for `paths`: "SIZE path", then "MDTM path", per file.
std::vector<std::string> OrderedQuestions(const std::vector<std::string>& paths);

// `finals`: the final replies to OrderedQuestions(paths), as they came. One
// result per path, as PairNamedAnswers gives them: a refusal's code when
// either question was refused; the code of an answer of the wrong shape
// (neither a size nor a time where one is due), or 0 with the facts.
std::vector<NamedFacts> PairOrderedAnswers(size_t paths, const std::vector<std::string>& finals);
