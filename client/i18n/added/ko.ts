import type { AddedKey } from './en';

export const ko: Readonly<Record<AddedKey, string>> = {
	'sound.systemSound': '시스템 소리',
	'settings.languageKoreanDescription': 'Zorvi을 한국어로 표시합니다.',
	'channels.channelNotFound': '서비스에 이 코드의 채널이 없습니다. 붙여 넣은 링크나 코드를 확인하세요.',
	'settings.updatedByInstaller':
		'이 Zorvi는 설치한 방법으로 업데이트됩니다. 패키지 관리자를 쓰거나 새 빌드를 설치하세요. 사용자 로컬 설치만 스스로 업데이트합니다.'
};
