# SPDX-License-Identifier: MIT
# bash completion for tgatool: commands, each command's options, the values
# of --to, --depth and help, folders for --out-dir, and the files each
# command reads: TGA for check; TGA, PNG and netpbm for info and convert.

# Names one a line into COMPREPLY, so that a name with a space stays one word.
_tgatool_names() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <("$@")
}

# Folders to reach images, and the TGA files that start with $2; with $1
# "all", also PNG and netpbm files.
_tgatool_images() {
  local extensions="tga targa icb vda vst" extension pattern i c
  [[ $1 == all ]] && extensions+=" png pam ppm pgm pbm pnm"
  compgen -d -- "$2"
  for extension in $extensions; do
    # Either case, letter by letter: *.tga, *.TGA, *.Tga (no extglob needed).
    pattern=
    for ((i = 0; i < ${#extension}; i++)); do
      c=${extension:i:1}
      pattern+="[$c${c^^}]"
    done
    compgen -f -X "!*.$pattern" -- "$2"
  done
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
    --to) COMPREPLY=($(compgen -W "png tga pam ppm pgm pnm" -- "$cur")); return ;;
    --depth) COMPREPLY=($(compgen -W "8 16 24 32" -- "$cur")); return ;;
    --rows | -j | --jobs) return ;;
  esac

  local common="--plugin -q --quiet -v --verbose -h --help"
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$common -V --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "info check convert thumbnail help" -- "$cur"))
    fi
    return
  fi

  if [[ $command == help ]]; then
    COMPREPLY=($(compgen -W "info check convert thumbnail help all" -- "$cur"))
    return
  fi
  if [[ $cur == -* ]]; then
    local own=
    case $command in
      info) own="--json --scan --long" ;;
      convert) own="--rle --no-rle --depth --rows -n --no-clobber --sync --to --out-dir -j --jobs --alpha --no-extension" ;;
    esac
    COMPREPLY=($(compgen -W "$common $own --" -- "$cur"))
    return
  fi
  if [[ $command == check ]]; then
    _tgatool_names _tgatool_images tga "$cur"
  else
    _tgatool_names _tgatool_images all "$cur"
  fi
}
complete -F _tgatool tgatool
