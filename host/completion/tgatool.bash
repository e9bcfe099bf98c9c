# SPDX-License-Identifier: MIT
# bash completion for tgatool: commands, each command's options, the values
# of --to, --depth and help, folders for --out-dir, and TGA/PNG files.

# Names one a line into COMPREPLY, so that a name with a space stays one word.
_tgatool_names() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <("$@")
}

# Folders to reach images, and the TGA and PNG files that start with $1.
_tgatool_images() {
  compgen -d -- "$1"
  compgen -f -X '!*.[tT][gG][aA]' -- "$1"
  compgen -f -X '!*.[pP][nN][gG]' -- "$1"
}

_tgatool() {
  local cur prev command word i
  COMPREPLY=()
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}

  command=
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --plugin) ((i++)) ;;
      info | check | convert | help) command=$word; break ;;
    esac
  done

  case $prev in
    --plugin) _tgatool_names compgen -f -- "$cur"; return ;;
    --out-dir) _tgatool_names compgen -d -- "$cur"; return ;;
    --to) COMPREPLY=($(compgen -W "png tga" -- "$cur")); return ;;
    --depth) COMPREPLY=($(compgen -W "8 16 24 32" -- "$cur")); return ;;
    --rows | -j | --jobs) return ;;
  esac

  local common="--plugin -q --quiet -v --verbose -h --help"
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$common --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "info check convert thumbnail help" -- "$cur"))
    fi
    return
  fi

  if [[ $command == help ]]; then
    COMPREPLY=($(compgen -W "info check convert thumbnail" -- "$cur"))
    return
  fi
  if [[ $cur == -* ]]; then
    local own=
    case $command in
      info) own="--json --scan --long" ;;
      convert) own="--rle --no-rle --depth --rows -n --no-clobber --to --out-dir -j --jobs --alpha --no-extension" ;;
    esac
    COMPREPLY=($(compgen -W "$common $own --" -- "$cur"))
    return
  fi
  _tgatool_names _tgatool_images "$cur"
}
complete -F _tgatool tgatool
