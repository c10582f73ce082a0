# bash completion for tarvixctl                                     -*- shell-script -*-
# Commands, subcommands and options as 'tarvixctl --help' and 'tarvixctl COMMAND --help' give
# them; device numbers from the devices the command line is aimed at.
# shellcheck disable=SC2207 # COMPREPLY=($(compgen ...)) is how completions split their words

# The device numbers 'list' shows; the arguments are the program and its device source options.
_tarvixctl_devices()
{
    "$@" list 2>/dev/null | awk '$1 ~ /^[0-9]+$/ { print $1 }'
}

# The emulated devices' numbers, unplugged ones included, as 'emulator show' counts them.
_tarvixctl_emulated()
{
    "$@" emulator show 2>/dev/null | awk '$1 == "device" && $2 ~ /^[0-9]+$/ { print $2 }'
}

_tarvixctl()
{
    local cur prev words cword split
    _init_completion -s || return

    # The global options come before the command. --emulate[=DIR] and --replay FILE choose the
    # devices whose numbers --device offers.
    local i command="" at=0
    local -a source=()
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --emulate | --emulate=* | --replay=*) source=("${words[i]}") ;;
            --replay)
                source=(--replay "${words[i + 1]}")
                ((i++))
                ;;
            --record | --device) ((i++)) ;;
            -*) ;;
            *)
                command=${words[i]}
                at=$i
                break
                ;;
        esac
    done
    local -a program=("${words[0]}" "${source[@]}")

    if [[ -z $command ]]; then
        case $prev in
            --device)
                COMPREPLY=($(compgen -W "$(_tarvixctl_devices "${program[@]}")" -- "$cur"))
                return
                ;;
            --record | --replay)
                _filedir
                return
                ;;
            --emulate)
                # --emulate=DIR; a bare --emulate takes no value, and the command follows.
                if [[ $split == true ]]; then
                    _filedir -d
                    return
                fi
                ;;
        esac
        $split && return
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--emulate --emulate= --record --replay --keep-serial
                --device --verbose --help --version' -- "$cur"))
            [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        else
            COMPREPLY=($(compgen -W 'list status check watch set save i2c names serial
                preview firmware edid emulator' -- "$cur"))
        fi
        return
    fi

    # What follows the command: its subcommand, if it has them, and the words after that.
    local sub=${words[at + 1]-}
    local typed=$((cword - at - 1)) # words between the command and the one completed
    local words_list="" files=""

    case $command in
        list) words_list='--json' ;;
        status) words_list='--all --json' ;;
        check)
            if [[ $prev == --expect ]]; then
                _filedir
                return
            fi
            [[ $prev == --device ]] && return
            words_list='--expect --all --device --json'
            ;;
        save) words_list='--all' ;;
        watch)
            [[ $prev == --count ]] && return
            words_list='--json --count'
            ;;
        preview)
            [[ $prev == --seconds ]] && return
            words_list='--seconds --window --json'
            ;;
        set)
            case $typed in
                0)
                    words_list='audio-input transfer-mode osd video-input'
                    [[ $cur == -* ]] && words_list+=' --all'
                    ;;
                1)
                    case $sub in
                        audio-input) words_list='hdmi line-in mic hdmi+line-in hdmi+mic' ;;
                        transfer-mode) words_list='isochronous bulk' ;;
                        osd) words_list='on off toggle' ;;
                        video-input) words_list='1 2' ;;
                    esac
                    ;;
            esac
            ;;
        i2c) ((typed == 0)) && words_list='read write' ;;
        names) ((typed == 0)) && words_list='set-video set-audio clear-video clear-audio write-flash' ;;
        serial) ((typed == 0)) && words_list='set clear' ;;
        firmware)
            if ((typed == 0)); then
                words_list='check update'
            else
                case $sub in
                    check) ((typed == 1)) && files='bit|img' ;;
                    update)
                        words_list='--yes --all --json'
                        files='bit|img'
                        ;;
                esac
            fi
            ;;
        edid)
            if ((typed == 0)); then
                words_list='read write'
            else
                case $prev in
                    --port)
                        COMPREPLY=($(compgen -W 'hdmi vga dvi' -- "$cur"))
                        return
                        ;;
                    --output | --backup)
                        _filedir bin
                        return
                        ;;
                esac
                case $sub in
                    read) words_list='--port --output' ;;
                    write)
                        words_list='--port --backup --force'
                        files='bin'
                        ;;
                esac
            fi
            ;;
        emulator)
            if ((typed == 0)); then
                words_list='add signal unplug plug remove fault repair reset-flash show'
            else
                case $sub in
                    add)
                        case $prev in
                            --vid | --pid | --product | --manufacturer | --serial | --firmware) return ;;
                        esac
                        words_list='--vid --pid --product --manufacturer --serial --firmware'
                        ;;
                    signal | unplug | plug | remove | fault | repair | reset-flash)
                        if ((typed == 1)); then
                            COMPREPLY=($(compgen -W "$(_tarvixctl_emulated "${program[@]}")" -- "$cur"))
                            return
                        fi
                        case $sub in
                            signal)
                                ((typed == 2)) && [[ $cur != -* ]] && words_list='none' ||
                                    words_list='--fractional --unlocked --hdcp --second-input'
                                ;;
                            fault)
                                ((typed == 2)) && words_list='refuse-report hid-open-fails
                                    hidden-from-hid register erase-never-finishes erase-busy
                                    writes-not-stored clear'
                                ;;
                        esac
                        ;;
                esac
            fi
            ;;
        *) return ;;
    esac

    ((typed == 0)) && words_list+=' --help'
    if [[ $cur == -* || -z $files ]]; then
        COMPREPLY=($(compgen -W "$words_list" -- "$cur"))
    else
        _filedir "$files"
    fi
} &&
    complete -F _tarvixctl tarvixctl

# ex: filetype=sh
