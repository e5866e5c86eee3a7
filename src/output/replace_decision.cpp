#include "output/replace_decision.h"

replace_way decide_replace(const replace_look &look) {
    if (!look.name_leads_to_file) {
        return look.last_look ? REPLACE_GIVE_UP : REPLACE_LOOK_AGAIN;
    }
    if (!look.regular) {
        return REPLACE_WRITE_THROUGH;
    }
    if (look.refuses_write) {
        return REPLACE_REFUSE;
    }
    const bool nothing_lost = look.carriage_read && look.one_link && !look.mount_point &&
                              look.temporary_beside && look.attributes_known;
    // At the last look a rename, which a change in its instant sends to another look, gives way
    // to the copy in place, which ends the commit whatever others do.
    return nothing_lost && !look.exchange_refused && !look.last_look ? REPLACE_RENAME
                                                                     : REPLACE_COPY;
}

exchange_step after_exchange(exchange_outcome outcome) {
    switch (outcome) {
        case EXCHANGED:
            return EXCHANGE_DONE;
        case EXCHANGED_CHANGED:
            return EXCHANGE_BACK;
        case EXCHANGE_UNSUPPORTED:
            return EXCHANGE_PLAIN_RENAME;
        case EXCHANGE_FAILED:
            break;
    }
    return EXCHANGE_LOOK_AGAIN;
}
