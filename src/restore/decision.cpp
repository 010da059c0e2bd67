// The decision per digest, over the holding of every name.
#include "restore/decision.h"

Holdings holdings_of(const Catalogue& catalogue) {
    Holdings holdings;
    holdings.names.resize(catalogue.names.size());
    holdings.absent = catalogue.names.size();
    return holdings;
}

void set_held(Holdings& holdings, std::size_t i, Held state) {
    Holding& holding = holdings.names[i];
    if (holding.state == Held::absent && state != Held::absent)
        --holdings.absent;
    else if (holding.state != Held::absent && state == Held::absent)
        ++holdings.absent;
    holding.state = state;
}

Decision decide(const Catalogue& catalogue, const Holdings& holdings, const std::string& digest) {
    Decision decision;
    for (std::size_t i : names_of(catalogue, digest)) {
        if (holdings.names[i].state == Held::absent)
            decision.give.push_back(i);
        else if (holdings.names[i].state == Held::other)
            decision.conflicts.push_back(i);
    }
    return decision;
}

bool settled(const Catalogue& catalogue, const Holdings& holdings, const std::string& digest) {
    std::vector<std::size_t> names = names_of(catalogue, digest);
    if (names.empty())
        return false;
    for (std::size_t i : names)
        if (holdings.names[i].state == Held::absent)
            return false;
    return true;
}
