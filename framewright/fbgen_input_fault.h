#pragma once
// An input that a host gave a dynamic block and that the block's processing
// cannot take, found before anything is processed: which input, and why,
// with the bound it breaks. Processing itself keeps its internal errors for
// such input; the check lets a host refuse its own input with a message
// instead (FBGEN_DBLOCK::check_inputs).
#include <string>

struct FBGEN_INPUT_FAULT {
    enum class INPUT {
        NONE,
        USER_DATA,           // the user data of `slot`
        SEQUENCE,            // the programming sequence, down to `sequence_path`
        DATA_FILE,           // the data file at place `index`
        CUSTOM_FRAME_SIZES,  // the custom frame size at place `index` (-1: the list)
        MGR_PARAM,           // the manager parameter `member`, its value at place `index` (-1: the member)
        RANGE,               // the range of frames of a partial run
    };
    INPUT input = INPUT::NONE;
    int slot = -1;
    int index = -1;
    // Block, section and address section of the record (-1 below the depth
    // the fault concerns).
    int sequence_path[3] = {-1, -1, -1};
    std::string member;
    std::string text;

    explicit operator bool() const { return input != INPUT::NONE; }

    static FBGEN_INPUT_FAULT of(INPUT input, std::string text)
    {
        FBGEN_INPUT_FAULT f;
        f.input = input;
        f.text = std::move(text);
        return f;
    }
    static FBGEN_INPUT_FAULT user_data(int slot, std::string text)
    {
        FBGEN_INPUT_FAULT f = of(INPUT::USER_DATA, std::move(text));
        f.slot = slot;
        return f;
    }
    static FBGEN_INPUT_FAULT sequence(int block, int section, int address, std::string text)
    {
        FBGEN_INPUT_FAULT f = of(INPUT::SEQUENCE, std::move(text));
        f.sequence_path[0] = block;
        f.sequence_path[1] = section;
        f.sequence_path[2] = address;
        return f;
    }
    static FBGEN_INPUT_FAULT data_file(int index, std::string text)
    {
        FBGEN_INPUT_FAULT f = of(INPUT::DATA_FILE, std::move(text));
        f.index = index;
        return f;
    }
    static FBGEN_INPUT_FAULT custom_frame_sizes(int index, std::string text)
    {
        FBGEN_INPUT_FAULT f = of(INPUT::CUSTOM_FRAME_SIZES, std::move(text));
        f.index = index;
        return f;
    }
    static FBGEN_INPUT_FAULT range(std::string text) { return of(INPUT::RANGE, std::move(text)); }
    static FBGEN_INPUT_FAULT mgr_param(std::string member, int index, std::string text)
    {
        FBGEN_INPUT_FAULT f = of(INPUT::MGR_PARAM, std::move(text));
        f.member = std::move(member);
        f.index = index;
        return f;
    }
};
