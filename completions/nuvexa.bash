# bash completion for nuvexa: commands, their options, and DOS paths (C:/...), which it asks
# the agent for: the one of --window (or NUVEXA_WINDOW), or a private one of the --drive
# options on the line.

_nuvexa_commands="drives ls tree probe mkdir rmdir cd pwd rm get put attrib mv ren df du
  start stop shell mount umount"

_nuvexa_options() {
  case $1 in
    ls) echo "-l -R -U -h -a --attributes --json --help" ;;
    rm) echo "-r -R -f --help" ;;
    mkdir) echo "-p --help" ;;
    get) echo "-r -u -n -p --json --help" ;;
    put) echo "-r -u -n -p --rename --json --help" ;;
    attrib) echo "+R -R +H -H +S -S +A -A --json --help" ;;
    df) echo "-h --json --help" ;;
    du) echo "-s -h --json --help" ;;
    drives | tree | probe | pwd) echo "--json --help" ;;
    shell) echo "-b --help" ;;
    mount) echo "-f --cache-timeout --help" ;;
    *) echo "--help" ;;
  esac
}

# The names in the DOS folder that `typed` is in, each as typed goes on: folders with a '/'.
_nuvexa_dos_paths() {
  local typed=$1
  shift
  local head=
  case $typed in
    */* | *\\*) head=${typed%[/\\]*}/ ;;
    *) head=${typed:0:2}/ ;;
  esac
  local leaf=${typed#"$head"}
  [[ ${#typed} -le 2 ]] && leaf=
  leaf=${leaf^^}
  local line name
  while IFS= read -r line; do
    name=${line%\\}
    [[ $name == "$leaf"* ]] || continue
    if [[ $line == *\\ ]]; then
      printf '%s\n' "$head$name/"
    else
      printf '%s\n' "$head$name"
    fi
  done < <(nuvexa "$@" --no-wait ls -U "$head" 2>/dev/null)
}

_nuvexa() {
  # The word as typed, whatever COMP_WORDBREAKS makes of the ':' in C:/...
  local line=${COMP_LINE:0:COMP_POINT}
  local cur=${line##*[[:space:]]}
  local command= session=() i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --window | --drive | --drive-limit)
        session+=("$word" "${COMP_WORDS[i + 1]}")
        ((i++))
        ;;
      --window=* | --drive=* | --drive-limit=*) session+=("$word") ;;
      -*) ;;
      *) [[ -z $command ]] && command=$word ;;
    esac
  done
  COMPREPLY=()
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--window --drive --drive-limit -v -q --no-wait --version --help" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$_nuvexa_commands" -- "$cur"))
    fi
    return
  fi
  if [[ $cur == [-+]* ]]; then
    COMPREPLY=($(compgen -W "$(_nuvexa_options "$command")" -- "$cur"))
    return
  fi
  if [[ $cur == [A-Za-z]:* ]]; then
    local reply
    while IFS= read -r reply; do
      # What bash replaces is what follows the last word break (':' among them).
      [[ $COMP_WORDBREAKS == *:* ]] && reply=${reply#"${cur%"${cur##*:}"}"}
      COMPREPLY+=("$reply")
    done < <(_nuvexa_dos_paths "$cur" "${session[@]}")
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]] && compopt -o nospace 2>/dev/null
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}

complete -F _nuvexa nuvexa
